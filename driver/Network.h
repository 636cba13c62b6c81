// The station table of a network run, and what one station's run left behind.
#pragma once

#include <string>
#include <vector>

namespace network {

// One station line of the table: `station format home events [stream]`.
struct StationLine {
    int lineNo = 0;
    std::string station;
    std::string format;
    std::string home;
    std::string events;
    std::string stream;  // empty: not given
};

// Splits a table line into fields separated by blanks or tabs; a field in double quotes may
// hold blanks. False (with the reason) when a quote is not closed.
bool SplitFields(const std::string& line, std::vector<std::string>& fields, std::string& why);

// Reads the table. Relative paths are taken relative to the table's folder. False with a
// message naming the line when the table cannot be read or a line is malformed.
bool ReadTable(const std::string& path, std::vector<StationLine>& out, std::string& error);

// The folder part of a path ("." when it has none), and a path made absolute against `base`.
std::string DirName(const std::string& path);
std::string Absolute(const std::string& path, const std::string& base);
std::string CurrentDir();

// What a station's run left in its folder.
struct Outcome {
    enum Kind { NotRun, Complete, Fatal, Crashed } kind = NotRun;
    std::string detail;  // for a crash: "exit N" or "signal N"
    int traces = 0;
    int errors = 0;
    int warnings = 0;
};
// How its quarvel ended (kind and detail only).
Outcome ReadStatus(const std::string& stationDir);
// That, and the traces, errors and warnings its slice.log counts.
Outcome ReadOutcome(const std::string& stationDir);

// The file in a station's folder that records how its quarvel ended ("exit N" or "signal N").
inline constexpr const char* kStatusFile = "quarvel.status";

}  // namespace network
