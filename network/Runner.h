// The network runner: quarvel for every station of a table, each in its own folder, on GNU
// parallel or Slurm, then processed, summed up and drawn into coverage.tsv.
#pragma once

#include "base/CommandLine.h"
#include "base/Handles.h"
#include "network/Network.h"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace network {

inline constexpr int kUsageStatus = cli::kUsageStatus;
// A step that found its station locked by another run.
inline constexpr int kLockedStatus = 3;

// What the command line asked of a run.
struct RunOptions {
    std::string jobs;
    std::string hosts;
    bool slurm = false;
    std::string maxRunning;
    bool resume = false;
    bool waitLocked = false;
    std::string stations;
    std::string root;
    std::string table;
    int step = 0;                // the internal per-station step: the station's 1-based index,
    int stepBase = 0;            // counted from this one (Slurm arrays are submitted in chunks)
    std::vector<int> moreSteps;  // further stations of the same step, run after the first
    std::string inventory;       // StationXML the traces are stamped from
    std::string select;
    std::string process;                                    // quarvel-process arguments, split at blanks
    std::vector<std::pair<std::string, std::string>> gaps;  // quarvel's gap options, as given
    std::string exportFormat;                               // quarvel-export --to, once every station completed
    std::string exportOptions;                              // further quarvel-export arguments, split at blanks
    std::string psd;                                        // quarvel-psd arguments, run on each station's archive
    bool Processes() const { return !inventory.empty() || !process.empty(); }
};

// The whole run (or, with a step, one step of it) once the command line is taken: the exit
// status of quarvel-network.
int Run(RunOptions o);

// The parts of the run, as the runner's files share them.

// This program, and the quarvel and quarvel-process installed beside it (else on PATH).
std::string SelfPath();
std::string QuarvelPath();
std::string ProcessPath();
std::string ExportPath();
std::string PsdPath();
// The stop signal (TERM, INT or HUP) that reached the runner, or 0; a stop passes on to the
// child being waited for (as a kill once ForwardAsKill was called).
int StopSignal();
const volatile std::sig_atomic_t* StopFlag();
void CatchStopSignals();
void ForwardTo(pid_t child);
void ForwardAsKill();
// Waits for the child, passing on a stop signal that arrives meanwhile.
int WaitForwarding(ChildProcess& child);

// Asks quarvel-process whether it takes the --process arguments, before any station is cut;
// false, its one-line reason said, when it does not.
bool CheckProcessArguments(const RunOptions& o);
// The same of quarvel-export for --export and --export-options, and of quarvel-psd for --psd.
bool CheckExportArguments(const RunOptions& o);
bool CheckPsdArguments(const RunOptions& o);
// The export of a completed run: every station's last traces (those the processing wrote
// with its --out, else the cut's) through quarvel-export into ROOT/export/FORMAT, its console
// in ROOT/export.log. The exit status to end with.
int ExportRun(const RunOptions& o, const std::vector<StationLine>& table);
// The usable cores, and the job slots GNU parallel gets for `stations` stations.
long Cores();
long JobSlots(const RunOptions& o, std::size_t stations);
// One station of the table copy (1-based `step`): its lock, its quarvel, its processing.
int RunStation(const RunOptions& o, const std::vector<StationLine>& table, int step);
// The step that runs stations `o.step` (and `o.moreSteps`) of the table copy.
int RunStep(const RunOptions& o, const std::vector<StationLine>& table);
// The stations of `indices` (1-based) of the table copy on the engines.
void RunParallel(const RunOptions& o, const std::string& table, const std::vector<int>& indices);
void RunSlurm(const RunOptions& o, const std::string& table, const std::vector<int>& indices);
// The summary table and its notes on standard output, and ROOT/coverage.tsv; the exit status.
int Summary(const RunOptions& o, const std::vector<StationLine>& table);

}  // namespace network
