// CEvent: the run's driver: dialogue, event list, slicing, distance file and log collection.
#include "driver/Event.h"
#include "base/ArchiveFormat.h"

#include "base/Handles.h"
#include "base/IsoTime.h"
#include "base/Scan.h"
#include "base/Outcome.h"
#include "sources/Formats.h"
#include "sources/MSeed.h"
#include "sources/Sds.h"
#include "sources/Segy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

// Samples moved per block while cutting: a megabyte, read and written in one piece each.
constexpr std::size_t kCopyBlock = 1 << 18;

void PrintMenu() {
    std::fputs("The format of source data can be (cmp=1-6,e,n,v,z): \n", stdout);
    std::printf("\t%d=SEGY     (Homedir/)Rddd.0M/year.ddd.hh.mm.ss.*.cmp\n", 1);
    std::printf("\t%d=SAC      (HomeDir/)yyyy.ddd.hh.mm.ss.stat.cmp.sac\n", 2);
    std::printf("\t%d=SAC(kel) (Homedir/)yyyy/yyddd/yyyy.ddd.hh.mm.ss.stat.cmp.sac\n", 3);
    std::printf("\t%d=SAC(gse) (Homedir/)stat_yymmddhh.??cmp.sac\n", 4);
    std::printf("\t%d=MSeed    (Homedir/)Dyymmdd/mdh000___.??cmp (ms2sac is needed!)\n", 5);
    std::fputs("\t6=SDS      (Homedir/)year/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.year.ddd\n", stdout);
    std::fputs("\nSelect one of above numbers (default = 1):", stdout);
}

}  // namespace

CEvent::CEvent() : station(nullptr, nullptr) {
    // Run from its command line, a station the list does not hold is refused before any work:
    // every event would be cut as a station "Unknown".
    if (!station.bFound && GivenAnswer(Question::Station) != nullptr) {
        std::fprintf(stderr, "quarvel: the station list holds no station %s; nothing is cut\n",
                     GivenAnswer(Question::Station)->c_str());
        FatalExit(2);
    }
    Dialogue();
}

CEvent::CEvent(const char* stationName, const char* stationList) : station(stationName, stationList) {}

CEvent::~CEvent() {
    source.reset();
    if (eventList) std::fclose(eventList);
    eventList = nullptr;
    CloseDistFile();
}

void CEvent::Dialogue() {
    if (!windowBeg.CheckSysTime()) {
        std::fputs(
            "This program can not be used in this computer. you can change another compiler to make "
            "your source codes!\n",
            stdout);
        FatalExit(0);
    }

    PrintMenu();
    const std::string answer = ReadAnswer(Question::Format, kMaxText);
    Scanner scan(answer.c_str());
    int choice = 1;
    if (!scan.Int(choice)) choice = 1;
    if (choice < formats::kSegy || choice > formats::kSds) {
        std::printf("\tError: The format (%s) is error!\n", answer.c_str());
        FatalExit(0);
    }
    source = MakeSource(choice);
    if (auto* sds = dynamic_cast<CSds*>(source.get())) sds->SetStation(station.szNet, station.szName);

    source->SetHomeDir(nullptr, 0);
    outSac.SetHomeDir(nullptr, 1);
    // Two runs into one output folder would append to the same traces at once: the second
    // waits for the first.
    if (!outLock_.TryTake(outSac.szHomeDir) && outLock_.Busy()) {
        std::printf("\t%s is being cut into by another run; waiting for it to end.\n", outSac.szHomeDir);
        std::fflush(stdout);
        std::fprintf(stderr, "quarvel: %s is being cut into by another run; waiting for it to end\n", outSac.szHomeDir);
        outLock_.Take(outSac.szHomeDir);
    }

    std::fputs("Input dir and name of Event list file:", stdout);
    ReadAnswer(Question::Events, eventListName, sizeof eventListName, kMaxText);
    trim(eventListName);
    struct stat st {};
    if (stat(eventListName, &st) != 0 || S_ISDIR(st.st_mode) ||
        (eventList = std::fopen(eventListName, "r")) == nullptr) {
        std::printf("\tError: %s can not be opened!\n", eventListName);
        FatalExit(0);
    }

    std::fputs("The Root directory of DIST-files/dst (and Log and Error for Segy source)\n", stdout);
    std::fputs("Input home dir of DIST-files (e.g. vexa for vexa/DIST-files):", stdout);
    ReadAnswer(Question::DistRoot, distRoot, sizeof distRoot, kMaxText);
    trim(distRoot);
    if (!isDir(distRoot) && CreateDir(distRoot) == -1) {
        std::printf("\tError: %s can not be created!\n", distRoot);
        FatalExit(0);
    }
}

// ---------------------------------------------------------------- event list

int CEvent::ParseEventLine(const char* line) { return ReadEventLine(line, *this, windowMinutes_); }

int CEvent::GetNextEvent() {
    if (eventList == nullptr) {
        eventList = std::fopen(eventListName, "r");
        if (eventList == nullptr) return 0;
        lineNo_ = 0;
    }
    std::string line;
    bool tooLong = false;
    while (ReadBoundedLine(eventList, line, kMaxEventLine, tooLong)) {
        ++lineNo_;
        if (tooLong) {
            ShowErrWarn(Format("\tWarning: line %ld of %s is longer than 1023 characters and is passed over!\n",
                               lineNo_, eventListName));
            continue;
        }
        const int count = ParseEventLine(line.c_str());
        if (count == -2) {
            ShowErrWarn(Format("\tWarning: line %ld of %s holds a value out of range and is passed over!\n", lineNo_,
                               eventListName));
            continue;
        }
        if (count < 23) continue;
        ShowErrWarn(Format("Event: %d %03d %02d:%02d -- \n", originTime.tmCal.tm_year, originTime.tmCal.tm_mday,
                           originTime.tmCal.tm_hour, originTime.tmCal.tm_min));
        originTime.SetTime();
        windowBeg.SetTime();
        windowEnd = windowBeg + windowMinutes_ * 60.0;
        CUserTime searchStart = windowBeg - kSearchLead;
        outSac.ForgetReports();
        if (source && source->GetAllDirFileNamesIn(searchStart, windowEnd) > 0) {
            if (source->LooksAhead()) TellUpcoming();
            return 1;
        }
        // Nothing in the archive for this window: the coverage says so.
        outcome::Run().windows.push_back({CSac::EventName(originTime), '-', windowEnd - windowBeg, 0.0, 0});
    }
    std::fclose(eventList);
    eventList = nullptr;
    return 0;
}

void CEvent::TellUpcoming() {
    // Only a list that can be read again from here is looked ahead in: a pipe is not.
    struct stat st {};
    if (eventList == nullptr || fstat(fileno(eventList), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const long here = std::ftell(eventList);
    if (here < 0) return;
    std::string line;
    bool tooLong = false;
    // The next line that begins as an event does: the window's begin and its minutes.
    for (int tries = 0; tries < 8 && ReadBoundedLine(eventList, line, kMaxEventLine, tooLong); ++tries) {
        CUserTime begin;
        int minutes = 0;
        if (tooLong || !ReadEventWindow(line, begin, minutes)) continue;
        source->Upcoming(begin - kSearchLead, begin + minutes * 60.0);
        break;
    }
    std::fseek(eventList, here, SEEK_SET);
}

// ---------------------------------------------------------------- slicing

const CEvent::Probe* CEvent::KnownProbe(const std::string& path) {
    const auto it = probeCache_.find(path);
    if (it == probeCache_.end()) return nullptr;
    // The file must be as it was when its header was read: same size, same time.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || static_cast<std::int64_t>(st.st_size) != it->second.size ||
        st.st_mtim.tv_sec != it->second.mtime.tv_sec || st.st_mtim.tv_nsec != it->second.mtime.tv_nsec) {
        probeCache_.erase(it);
        return nullptr;
    }
    return &it->second.probe;
}

void CEvent::KeepProbe(const std::string& path, const Probe& probe) {
    const CData& src = *source;
    // Only a file read whole by the source itself, and not changed in the last moments (a
    // change in the same tick could leave a coarse time as it was).
    if (!src.fsData.IsOpen() || path != src.szFileName || !CData::Settled(src.fsData.OpenedMtime())) return;
    if (probeCache_.size() >= kMaxKeptProbes) probeCache_.clear();
    probeCache_[path] = KeptProbe{probe, src.fsData.OpenedSize(), src.fsData.OpenedMtime()};
}

namespace {

// A percentage as the run prints it beside another: with as many decimals as tell them apart
// (up to six), so that "less than" reads as such.
std::pair<std::string, std::string> PercentsApart(double value, double limit) {
    int decimals = 1;
    while (decimals < 6 && Format("%.*f", decimals, value) == Format("%.*f", decimals, limit))
        ++decimals;
    return {Format("%.*f", decimals, value), Format("%.*f", decimals, limit)};
}

bool SameRate(double a, double b) { return std::fabs(a - b) <= 1e-6; }

}  // namespace

int CEvent::SliceSrcToSac() {
    if (!source) return 1;
    CData& src = *source;
    int kept = 0;
    const std::string cmps = src.szCmps;
    const bool fills = gaps.fill != GapPolicy::Fill::Stop;
    // Each archive file's header is read once per event; the passes test what it said.
    std::unordered_map<std::string, Probe> probes;
    for (const char k : cmps) {
        if (outSac.SetFileNameByEventTime(&originTime, &station, k) == -1) return -1;
        if (!outSac.fsData.IsOpen()) continue;
        const std::string event = CSac::EventName(originTime);
        const double asked = windowEnd - windowBeg;
        // A trace an earlier run (or an earlier window of this origin) made.
        const bool existed = outSac.sacHead.i[sac::NPTS] > 0;
        // Its length as it was, which its record describes.
        const double cutBefore =
            existed ? (static_cast<double>(outSac.sacHead.i[sac::NPTS]) - 1.0) * WideDelta(outSac.sacHead.f[sac::DELTA])
                    : 0.0;
        if (existed) {
            const double delta = WideDelta(outSac.sacHead.f[sac::DELTA]);
            // Left as it is: a processed trace, or one an earlier window of the origin made.
            bool history = false;
            std::string text;
            if (sac::CarriesHistory(outSac.sacHead)) {
                // Archive counts appended to processed samples would be two kinds of sample.
                text = Format("\tWarning: %s carries a processing history; it is left as it is and not extended!\n",
                              outSac.szFileName);
                history = true;
            } else if (outSac.utEnd < windowBeg - delta - delta / 1000.0) {
                // Made for an earlier window of the same origin: the archive's samples between
                // the two windows were not asked for, and a fill would make them up.
                text = Format(
                    "\tWarning: %s ends at %s, before this window begins at %s (an earlier window of the same "
                    "origin made it); this window is not cut!\n",
                    outSac.szFileName, FormatIsoTime(outSac.utEnd).c_str(), FormatIsoTime(windowBeg).c_str());
            }
            if (!text.empty()) {
                ShowErrWarn(text);
                outSac.Output().Finish(true);
                outcome::Window w{event, k, asked, 0.0, 0};
                if (history) {
                    w.cut = cutBefore;
                    CarryRecord(w, true, w.cut);
                }
                outcome::Run().windows.push_back(std::move(w));
                continue;
            }
        }
        outSac.SetHeadFromEvent(this);
        outSac.SetHeadFromStation(&station);
        traceGaps_.clear();
        traceOverlaps_.clear();
        filledSamples_ = 0;
        appended_ = 0;

        int pieces = 0;
        for (int pass = 0; pass < src.nFiles; ++pass) {
            bool taken = false;
            // The file that begins first after a gap, for when none joins the trace.
            std::string* next = nullptr;
            CUserTime nextBegin;
            double nextDelta = 0;
            // A file at another sampling rate that would go on from the trace: it ends it.
            const Probe* otherRate = nullptr;
            auto take = [&](std::string& path) {
                const bool open = src.fsData.IsOpen() && path == src.szFileName;
                if (!open && !src.SetFileName(path.c_str(), 1)) {
                    path.clear();
                    return false;
                }
                WriteTraceData();
                path.clear();
                taken = true;
                ++pieces;
                return true;
            };
            const bool started = outSac.sacHead.i[sac::NPTS] > 0;
            const double traceDelta = WideDelta(outSac.sacHead.f[sac::DELTA]);
            for (std::string& path : src.szFiles) {
                if (path.empty() || src.GetChannel(path.c_str()) != k) continue;
                auto probe = probes.find(path);
                if (probe == probes.end()) {
                    if (const Probe* known = KnownProbe(path)) {
                        probe = probes.emplace(path, *known).first;
                    } else {
                        const long reports = src.ReportCount();
                        if (!src.SetFileName(path.c_str(), 1)) {
                            // It cannot serve this event: it is not opened, nor reported, again.
                            path.clear();
                            continue;
                        }
                        probe = probes.emplace(path, Probe{src.utBegin, src.utEnd, src.dDelta}).first;
                        if (src.ReportCount() == reports) KeepProbe(path, probe->second);
                    }
                }
                const Probe& p = probe->second;
                if (!(p.end > windowBeg)) continue;
                if (!(p.begin < windowEnd)) continue;
                if (!(p.end > outSac.utEnd)) continue;
                // A seam of exactly two intervals is often a hair wider in floating point.
                if ((outSac.utEnd - p.begin) < -(2.0 * p.delta + p.delta / 1000.0)) {
                    if (next == nullptr || p.begin < nextBegin) {
                        next = &path;
                        nextBegin = p.begin;
                        nextDelta = p.delta;
                    }
                    continue;
                }
                // One at another rate goes on from the trace: the trace ends there, unless a file
                // at its own rate goes on as well (another channel of the same component).
                if (started && !SameRate(p.delta, traceDelta)) {
                    if (otherRate == nullptr) otherRate = &p;
                    continue;
                }
                if (take(path)) break;
            }
            if (!taken && otherRate == nullptr && next != nullptr && started && !SameRate(nextDelta, traceDelta))
                otherRate = &probes[*next];
            if (taken) otherRate = nullptr;
            if (otherRate != nullptr) {
                // A change of sampling rate is no gap: the trace ends where its rate does.
                ShowErrWarn(
                    Format("\tWarning: the archive goes on at %g Hz from %s, where %s is cut at %g Hz; the "
                           "trace ends at the change of rate and the rest of its window is not cut!\n",
                           1.0 / otherRate->delta, FormatIsoTime(otherRate->begin).c_str(), outSac.szFileName,
                           1.0 / traceDelta));
                break;
            }
            if (!taken && next != nullptr) {
                if (!started) {
                    // The window begins in a gap: the trace begins at its first sample.
                    if (fills) {
                        take(*next);
                    } else {
                        ShowErrWarn(
                            Format("\tWarning: the window of %s begins in a gap, up to %s; under --gaps stop "
                                   "it is not cut!\n",
                                   outSac.szFileName, FormatIsoTime(nextBegin).c_str()));
                        traceGaps_.push_back({{}, '-', FormatIsoTime(windowBeg), nextBegin - windowBeg, "stop"});
                        break;
                    }
                } else if (fills && GapTo(nextBegin, "").seconds <= gaps.maxGap) {
                    take(*next);
                } else {
                    traceGaps_.push_back(GapTo(nextBegin, "stop"));
                    ShowErrWarn(
                        Format("\tWarning: a gap of %.6f s from %s ends %s; the rest of its window is not "
                               "cut!\n",
                               traceGaps_.back().seconds, traceGaps_.back().begin.c_str(), outSac.szFileName));
                    break;
                }
                // A file that could not be opened leaves the others to a new pass.
                if (!taken && next->empty()) continue;
            }
            if (!taken) break;
        }

        const std::string outPath = outSac.szFileName;
        const bool finalMode = outSac.Output().HasFinalMode();
        const double DELTA = WideDelta(outSac.sacHead.f[sac::DELTA]);
        // The archive's samples, each counted as an interval, over the window asked.
        const auto archive = static_cast<double>(outSac.sacHead.i[sac::NPTS] - filledSamples_);
        const double coverage = asked > 0.0 ? std::min(100.0, 100.0 * archive * DELTA / asked) : 100.0;
        // A trace an earlier run made is never removed here: under the minimum, it is named.
        const bool enough = outSac.sacHead.i[sac::NPTS] == 0 || coverage >= gaps.minCoverage;
        // What is held goes to disk first: a write that fails leaves the trace shorter.
        const bool writeFailed = (existed || enough) && outSac.sacHead.i[sac::NPTS] > 0 && !outSac.Output().Flush();
        const std::int64_t written = outSac.Output().WrittenSize();
        const bool empty = (written >= 0 ? written : outSac.Output().OpenedFileSize()) <= 634;
        const bool keep = existed || (!empty && enough);
        outcome::Window covered{event, k, asked, 0.0, 0};
        if (keep && !empty) {
            covered.cut = (static_cast<double>(outSac.sacHead.i[sac::NPTS]) - 1.0) * DELTA;
            covered.pieces = pieces;
            covered.filled = static_cast<double>(filledSamples_) * DELTA;
            for (outcome::Gap& g : traceGaps_) {
                g.event = event;
                g.component = k;
            }
            for (outcome::Overlap& o : traceOverlaps_) {
                o.event = event;
                o.component = k;
            }
            // What an earlier run recorded of the trace is its record still; what this run
            // added follows it. The record is kept before the trace is put in place, so that a
            // run killed between the two leaves no trace without its record.
            if (existed) CarryRecord(covered, appended_ == 0, cutBefore);
            if (!existed || appended_ > 0) KeepRecord(covered);
        }
        const bool there = outSac.Output().Finish(keep);
        if (there && !finalMode) chmod(outPath.c_str(), 0755);
        if (!enough) {
            const auto [have, limit] = PercentsApart(coverage, gaps.minCoverage);
            if (existed) {
                ShowErrWarn(
                    Format("\tWarning: %s covers %s%% of its window, less than the %s%% asked; an earlier "
                           "run made it, and it is kept!\n",
                           outPath.c_str(), have.c_str(), limit.c_str()));
            } else {
                ShowErrWarn(Format("\tNot kept: %s covers %s%% of its window, less than the %s%% asked!\n",
                                   outPath.c_str(), have.c_str(), limit.c_str()));
                outcome::Run().dropped.push_back({event, k, std::round(coverage * 10.0) / 10.0});
            }
        }
        if (writeFailed) {
            outcome::Run().failed.emplace_back(event, k);
            outcome::Unwritten(outPath);
        }
        if (!existed && (empty || !there)) {
            unlink(outPath.c_str());
            const auto slash = outPath.rfind('/');
            if (slash != std::string::npos) rmdir(outPath.substr(0, slash).c_str());
        } else if (there) {
            ShowErrWarn(Format("\tslicing file: %s\n", outPath.c_str()));
            const double total = (static_cast<double>(outSac.sacHead.i[sac::NPTS]) - 1.0) * DELTA;
            ShowErrWarn(Format("\tTotal %10.1fs in this sac file! \n", total));
            if (enough || !existed) {
                ++kept;
                ++outcome::Run().traces;
            }
        }
        if (!there) covered = outcome::Window{event, k, asked, 0.0, 0};
        if (!there || covered.cut == 0.0) {
            // Nothing on disk: only the gap that kept the window from beginning is said.
            for (outcome::Gap& g : traceGaps_) {
                if (g.fill != "stop" || outSac.sacHead.i[sac::NPTS] > 0) continue;
                g.event = event;
                g.component = k;
                outcome::Run().gaps.push_back(std::move(g));
            }
        }
        outcome::Run().windows.push_back(std::move(covered));
    }
    if (kept > 0) WriteDistFile();
    return 1;
}

// ---------------------------------------------------------------- the traces' records

TraceRecords& CEvent::Records() {
    // The output folder is known once the dialogue (or the caller) set it.
    if (records_.Path().empty()) records_.SetFolder(outSac.szHomeDir);
    return records_;
}

void CEvent::CarryRecord(outcome::Window& w, bool asItWas, double cutBefore) {
    const TraceRecords::Version* found = Records().Find(w.event, w.component, cutBefore);
    if (found == nullptr) return;
    const TraceRecords::Version earlier = *found;
    if (asItWas) {
        // Left as it was: its record is the earlier run's.
        w.cut = earlier.window.cut;
        w.pieces = earlier.window.pieces;
        w.filled = earlier.window.filled;
        auto& run = outcome::Run();
        run.gaps.insert(run.gaps.end(), earlier.gaps.begin(), earlier.gaps.end());
        run.overlaps.insert(run.overlaps.end(), earlier.overlaps.begin(), earlier.overlaps.end());
        traceGaps_.clear();
        traceOverlaps_.clear();
        return;
    }
    w.pieces += earlier.window.pieces;
    w.filled += earlier.window.filled;
    traceGaps_.insert(traceGaps_.begin(), earlier.gaps.begin(), earlier.gaps.end());
    traceOverlaps_.insert(traceOverlaps_.begin(), earlier.overlaps.begin(), earlier.overlaps.end());
}

void CEvent::KeepRecord(const outcome::Window& w) {
    auto& run = outcome::Run();
    run.gaps.insert(run.gaps.end(), traceGaps_.begin(), traceGaps_.end());
    run.overlaps.insert(run.overlaps.end(), traceOverlaps_.begin(), traceOverlaps_.end());
    // A trace of archive samples alone, without gap or overlap, reads the same from itself:
    // only what a later run could not see again is kept.
    if (traceGaps_.empty() && traceOverlaps_.empty() && w.filled == 0.0) return;
    Records().Keep(TraceRecords::Version{w, traceGaps_, traceOverlaps_});
}

void CEvent::WriteRecords() {
    if (!records_.WriteAll()) ReportUnwritten(records_.Path().c_str(), errno);
}

outcome::Gap CEvent::GapTo(const CUserTime& next, const char* fill) const {
    const double DELTA = WideDelta(outSac.sacHead.f[sac::DELTA]);
    const double missing = std::max(0.0, std::round((next - outSac.utEnd) / DELTA) - 1.0);
    return {{}, '-', FormatIsoTime(outSac.utEnd + DELTA), missing * DELTA, fill};
}

void CEvent::NoteOverlap(const CUserTime& b, double delta, std::int64_t first) {
    CData& src = *source;
    const double DELTA = WideDelta(outSac.sacHead.f[sac::DELTA]);
    const double tol = DELTA / 1000.0;
    // The file's samples from the window's first place (or its own first) up to `first`, the
    // first one after the trace's end.
    const double from = std::max(0.0, std::ceil((windowBeg - DELTA - b - tol) / delta));
    const auto lo = static_cast<std::int64_t>(std::min(from, static_cast<double>(first)));
    if (lo >= first || !(b + static_cast<double>(first - 1) * delta > outSac.utBegin - tol)) return;
    // Where the trace holds each of them: on its grid, or (a file off its grid) nowhere alike.
    const double place = (b + static_cast<double>(lo) * delta - outSac.utBegin) / DELTA;
    const bool onGrid = std::fabs(place - std::round(place)) <= 0.01 && SameRate(delta, DELTA);
    bool differs = !onGrid;
    std::int64_t begin = lo;
    if (onGrid) {
        // Samples before the trace's first are not on its places: they are not compared.
        const auto at = static_cast<std::int64_t>(std::llround(place));
        begin = lo + std::max<std::int64_t>(0, -at);
        std::vector<float> mine(kCopyBlock), theirs(kCopyBlock);
        for (std::int64_t i = begin; i < first && !differs;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(first - i, kCopyBlock));
            if (!src.SeekRecord(i)) break;
            const std::size_t got = src.GetRecords(std::span<float>(theirs.data(), n));
            const std::size_t held = outSac.Output().ReadSamples(at + (i - lo), std::span<float>(mine.data(), got));
            for (std::size_t j = 0; j < std::min(got, held) && !differs; ++j)
                differs = std::memcmp(&mine[j], &theirs[j], sizeof(float)) != 0;
            if (got < n) break;
            i += static_cast<std::int64_t>(got);
        }
    }
    if (!differs) return;
    const CUserTime start = b + static_cast<double>(begin) * delta;
    const double seconds = static_cast<double>(first - begin) * delta;
    ShowErrWarn(
        Format("\tWarning: %s overlaps %s by %.6f s from %s with other samples; the trace keeps its own "
               "and passes over the file's!\n",
               src.szFileName, outSac.szFileName, seconds, FormatIsoTime(start).c_str()));
    traceOverlaps_.push_back({{}, '-', FormatIsoTime(start), seconds});
}

int CEvent::WriteTraceData() {
    CData& src = *source;
    SacHeader& h = outSac.sacHead;
    const double delta = src.dDelta;
    if (!(delta > 0.0) || !std::isfinite(delta)) {
        src.CloseFile();
        return 0;
    }
    // NPTS is a 32-bit word: a window with more samples than it can count is refused whole.
    const double windowSamples = (windowEnd - windowBeg) / delta + 2.0;
    if (windowSamples > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        ShowErrWarn(
            Format("\tError: the window holds %.0f samples at delta %g s, more than a SAC trace can count "
                   "(%d); it is not cut!\n",
                   windowSamples, delta, std::numeric_limits<std::int32_t>::max()));
        src.CloseFile();
        return 0;
    }
    if (h.i[sac::NPTS] == 0) outSac.Output().ExpectSamples(windowSamples);
    if (std::fabs(delta - WideDelta(h.f[sac::DELTA])) > 1e-6) {
        if (h.i[sac::NPTS] != 0) {
            // The slicing ends a trace at a change of rate before it gets here.
            ShowErrWarn(Format("\tError: %s is sampled at %g Hz, %s at %g Hz; nothing of it is appended!\n",
                               src.szFileName, 1.0 / delta, outSac.szFileName, 1.0 / WideDelta(h.f[sac::DELTA])));
            src.CloseFile();
            return 0;
        }
        h.f[sac::DELTA] = static_cast<float>(delta);
    }
    const CUserTime b = src.utBegin;
    const double DELTA = WideDelta(h.f[sac::DELTA]);
    const double d1 = outSac.utEnd - b;
    const double L = (windowEnd - b) + DELTA;
    const bool had = h.i[sac::NPTS] > 0;
    const double tol = delta / 1000.0;
    const std::int64_t n = src.nPts;

    // Sample i is at b + i*delta; t is the offset of the sample after it. Samples before
    // the window (or already in the output) are skipped, and the copy stops past the end.
    auto skip = [&](std::int64_t i) {
        const double t = static_cast<double>(i + 1) * delta;
        return t < d1 - tol || (had && t <= d1 + 1.5 * DELTA + tol);
    };
    auto stop = [&](std::int64_t i) { return static_cast<double>(i + 1) * delta > L + tol; };
    auto guess = [&](double offset) {
        const double g = std::floor(offset / delta) - 2.0;
        return static_cast<std::int64_t>(std::clamp(g, 0.0, static_cast<double>(n)));
    };

    std::int64_t first = guess(had ? d1 + 1.5 * DELTA : d1);
    while (first > 0 && !skip(first - 1))
        --first;
    while (first < n && skip(first))
        ++first;
    std::int64_t last = std::max(first, guess(L));
    while (last > first && stop(last - 1))
        --last;
    while (last < n && !stop(last))
        ++last;

    // A file that begins more than one and a half intervals after the output's last sample
    // leaves places of the output's grid empty. Up to two intervals (the seam the slicing
    // joins), the one place gets the mean of the samples on either side; a wider gap the
    // slicing took by the run's gap policy gets zeros, or samples on the straight line between
    // the samples on either side, by their times. Every sample after it lies within half an
    // interval of its own time (and a later run finds the trace ending where the file ends).
    float before = 0.0F;
    const double gap = b + static_cast<double>(first) * delta - outSac.utEnd;
    const bool fill = had && last > first && gap > 1.5 * DELTA + tol && outSac.Output().LastSample(before);
    const bool seam = gap <= 2.0 * DELTA + tol;
    const auto missing = fill ? static_cast<std::int64_t>(std::llround(gap / DELTA) - 1) : 0;
    const bool zeros = gaps.fill == GapPolicy::Fill::Zero && !seam;
    // Writes the missing samples before the file's first, `after`; false when the disk is full.
    auto fillGap = [&](float after, std::int64_t base) {
        if (seam) {
            const float mean = static_cast<float>((static_cast<double>(before) + after) / 2.0);
            if (outSac.Output().AppendSamples(std::span<const float>(&mean, 1), base) != 1) return false;
            ShowErrWarn(
                Format("\tWarning: %s begins %.2f intervals after the trace's last sample; the "
                       "sample between them is their mean!\n",
                       src.szFileName, gap / DELTA));
        } else {
            std::vector<float> block(static_cast<std::size_t>(std::min<std::int64_t>(missing, kCopyBlock)));
            for (std::int64_t done = 0; done < missing;) {
                const auto count = static_cast<std::int64_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), missing - done));
                for (std::int64_t j = 0; j < count; ++j) {
                    // Sample done + j + 1 of the gap lies that many intervals after the last.
                    const double x = static_cast<double>(done + j + 1) * DELTA / gap;
                    block[static_cast<std::size_t>(j)] =
                        zeros ? 0.0F : static_cast<float>(before + (static_cast<double>(after) - before) * x);
                }
                const std::size_t put = outSac.Output().AppendSamples(
                    std::span<const float>(block.data(), static_cast<std::size_t>(count)), base + done);
                if (put != static_cast<std::size_t>(count)) return false;
                done += count;
            }
            ShowErrWarn(Format("\tgap of %.6f s from %s in %s: %lld samples %s\n", static_cast<double>(missing) * DELTA,
                               FormatIsoTime(outSac.utEnd + DELTA).c_str(), outSac.szFileName,
                               static_cast<long long>(missing), zeros ? "of zero" : "on the straight line across it"));
        }
        outcome::Gap g = GapTo(b + static_cast<double>(first) * delta, zeros ? "zero" : "interpolate");
        traceGaps_.push_back(std::move(g));
        filledSamples_ += missing;
        return true;
    };

    // Samples of the file on places the trace holds already are passed over; where they are
    // other samples than the trace's, that is an overlap of the archive, said once and recorded.
    if (had && last > first) NoteOverlap(b, delta, first);
    // A trace an earlier run finished is extended under its temporary name.
    if (had && last > first && !outSac.Output().BeginChange()) {
        src.CloseFile();
        return 0;
    }

    std::int64_t written = 0;
    if (last > first && src.SeekRecord(first)) {
        UninitVector<float>& buf = copyBuf_;
        buf.resize(static_cast<std::size_t>(std::min<std::int64_t>(last - first, kCopyBlock)));
        const std::int64_t base = h.i[sac::NPTS];
        std::int64_t at = first;
        while (at < last) {
            // A new trace held until it is finished takes the samples straight into what it
            // holds, all at once (but the first block after a filled gap, which goes after the
            // fill).
            float* into =
                fill && at == first ? nullptr : outSac.Output().StageRoom(static_cast<std::size_t>(last - at));
            const auto want = into != nullptr ? static_cast<std::size_t>(last - at)
                                              : static_cast<std::size_t>(std::min<std::int64_t>(
                                                    last - at, static_cast<std::int64_t>(buf.size())));
            const std::size_t got = src.GetRecords(std::span<float>(into != nullptr ? into : buf.data(), want));
            if (into != nullptr) {
                outSac.Output().KeepStaged(got);
                if (got > 0 && written == 0 && outSac.nPts == 0)
                    outSac.SetHeadBegTime(b + static_cast<double>(first) * delta);
                written += static_cast<std::int64_t>(got);
                at += static_cast<std::int64_t>(got);
                if (got < want) break;
                continue;
            }
            if (got == 0) break;
            if (fill && at == first) {
                if (!fillGap(buf[0], base)) {
                    ShowErrWarn(
                        Format("\tError: writing %s failed (disk full?); it keeps the samples written so far!\n",
                               outSac.szFileName));
                    break;
                }
                written += missing;
            }
            const std::size_t put =
                outSac.Output().AppendSamples(std::span<const float>(buf.data(), got), base + written);
            // The begin time is set only once a sample is on disk.
            if (put > 0 && written == 0 && outSac.nPts == 0)
                outSac.SetHeadBegTime(b + static_cast<double>(first) * delta);
            written += static_cast<std::int64_t>(put);
            at += static_cast<std::int64_t>(got);
            if (put < got) {
                ShowErrWarn(Format("\tError: writing %s failed (disk full?); it keeps the samples written so far!\n",
                                   outSac.szFileName));
                break;
            }
            if (got < want) break;
        }
    }

    if (written > 0) {
        appended_ += written;
        h.i[sac::NPTS] += static_cast<std::int32_t>(written);
        outSac.nPts = h.i[sac::NPTS];
        const double span = (static_cast<double>(h.i[sac::NPTS]) - 1.0) * DELTA;
        h.f[sac::E] = static_cast<float>(static_cast<double>(h.f[sac::B]) + span);
        outSac.utEnd = outSac.utBegin + span;
    }
    if (!outSac.Output().WriteHeader())
        ShowErrWarn(
            Format("\tError: the header of %s could not be rewritten; a later run completes it!\n", outSac.szFileName));
    src.CloseFile();
    return static_cast<int>(written);
}

// ---------------------------------------------------------------- distance file and logs

std::string CEvent::BaseName() const {
    std::string name(eventListName);
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name;
}

int CEvent::WriteDistFile() {
    if (distFile == nullptr) {
        std::string dir = Format("%sDIST-files", distRoot);
        if (!isDir(dir) && CreateDir(dir.c_str()) == -1) return 0;
        const std::string path = dir + BaseName() + ".dist";
        if (!CopyText(distFileName, path)) {
            ShowErrWarn(Format("\tError: the distance file name %s is longer than 255 characters!\n", path.c_str()));
            return 0;
        }
        const int fd = ::open(distFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
        if (fd >= 0) distFile = fdopen(fd, "w");
        if (distFile == nullptr) {
            if (fd >= 0) ::close(fd);
            std::printf("\nCannot open the file: %s for write!\n", distFileName);
            FatalExit(0);
        }
    }
    const double sec = static_cast<double>(static_cast<float>(originTime.tmCal.tm_sec + originTime.dFrac));
    // The line is written whole: numbers too wide for their columns are never cut.
    const std::string line = Format("%d %03d %02d %02d %04.1f %7.3f %8.3f %5.1f %3.1f %3.1f %7.3f %5.1f %s\n",
                                    originTime.tmCal.tm_year, originTime.tmCal.tm_yday, originTime.tmCal.tm_hour,
                                    originTime.tmCal.tm_min, sec, static_cast<double>(evla), static_cast<double>(evlo),
                                    static_cast<double>(evdp), static_cast<double>(extra1), static_cast<double>(extra2),
                                    static_cast<double>(gcarc), static_cast<double>(baz), region);
    // A line that does not reach the file (a full disk) is said at once, once a run.
    if ((std::fwrite(line.data(), 1, line.size(), distFile) != line.size() || std::fflush(distFile) != 0) &&
        !distFailed_) {
        distFailed_ = true;
        ReportUnwritten(distFileName, errno);
    }
    return 1;
}

void CEvent::ReportUnwritten(const char* path, int error) {
    std::printf("\tError: %s could not be written whole (%s)!\n", path, std::strerror(error));
    outcome::Unwritten(path);
}

bool CEvent::CloseDistFile() {
    if (distFile == nullptr) return false;
    if (std::fclose(distFile) != 0 && !distFailed_) {
        distFailed_ = true;
        ReportUnwritten(distFileName, errno);
    }
    distFile = nullptr;
    return true;
}

void CEvent::CopyLogErrFiles() {
    if (!source || source->nFormat != formats::kSegy) return;
    const std::string base = BaseName();
    int inst = 0;  // no trace header was read: the recorder number is unknown
    if (const auto* segy = dynamic_cast<const CSegy*>(source.get()); segy != nullptr && segy->bHeadRead)
        inst = segy->HeadI16(segy::kInstNo);
    const std::string copies[3][2] = {
        {"slice.log", Format("%s%s%c%s.slice.log", distRoot, station.szName, '/', base.c_str())},
        {Format("%s*.%04d.log", source->szHomeDir, inst),
         Format("%sLOG-files%c%s.%04d.log", distRoot, '/', base.c_str(), inst)},
        {Format("%s*.%04d.err", source->szHomeDir, inst),
         Format("%sERR-files%c%s.%04d.err", distRoot, '/', base.c_str(), inst)},
    };
    // The three copies run at once (each is a program's start, most of its time); each copy
    // gets its mode once its program has ended.
    std::vector<std::pair<ChildProcess, std::string>> running;
    running.reserve(3);
    for (const auto& c : copies) {
        if (c[0].size() > kMaxText || c[1].size() > kMaxText) {
            std::printf("\tError: the copy of %s to %s is passed over: a path is longer than 255 characters!\n",
                        c[0].c_str(), c[1].c_str());
            continue;
        }
        running.emplace_back(StartCopy(c[0].c_str(), c[1].c_str()), c[1]);
    }
    for (auto& [copy, to] : running) {
        copy.Wait();
        chmod(to.c_str(), 0755);
    }
}
