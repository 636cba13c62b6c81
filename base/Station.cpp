// CStation: the run's station, looked up by code in a plain-text station list.
#include "Station.h"
#include "base/Undefined.h"

#include "Handles.h"
#include "Scan.h"
#include "mystd.h"

#include <algorithm>
#include <string>

namespace {

// Longest station name answer read from the console.
constexpr std::size_t kMaxNameAnswer = 9;
constexpr std::size_t kMaxListLine = 1023;

bool Number(const std::string& word, float& out) { return Scanner(word.c_str()).Float(out); }

}  // namespace

CStation::CStation(const char* name, const char* listFile) {
    SetNULL();
    std::string stationName;
    std::string list;
    if (name != nullptr) {
        stationName = name;
    } else {
        std::fputs("Input Station Name:", stdout);
        stationName = ReadAnswer(Question::Station, kMaxNameAnswer);
    }
    if (listFile != nullptr) {
        list = listFile;
    } else {
        std::fputs("Input station list file (vexa.stn):", stdout);
        list = ReadAnswer(Question::StationList, kMaxText);
    }
    if (list.empty()) list = "vexa.stn";
    trim(stationName);
    trim(list);
    bFound = SetStationfromFile(list.c_str(), stationName.c_str()) != 0;
    if (!bFound) {
        ShowErrWarn(
            Format("\tWarning: your station (%s) was not found in file (%s)!\n", stationName.c_str(), list.c_str()));
    }
}

void CStation::SetNULL() {
    CopyText(szName, "Unknown");
    szNet[0] = '\0';
    szRemark[0] = '\0';
    fLat = fLon = fDepth = fElev = kUndefined;
}

namespace {

// One line of a station list: net, code, latitude, longitude, elevation and a remark.
struct ListLine {
    std::string words[6];
    float lat = 0, lon = 0, elev = 0;
};

// Calls take(line, text) for each well-formed line until it returns true; false when none did.
template <typename Take> bool ForEachListLine(const char* listFile, Take take) {
    const StdioHandle in(std::fopen(listFile, "r"));
    if (!in) {
        std::printf("\tError: The Station \"%s\" can not be opened!\n", listFile);
        return false;
    }
    std::string line;
    bool tooLong = false;
    while (ReadBoundedLine(in.get(), line, kMaxListLine, tooLong)) {
        // A line longer than a list line may be is passed over as a whole.
        if (tooLong) continue;
        Scanner scan(line.c_str());
        ListLine l;
        bool six = true;
        for (std::string& w : l.words)
            six = six && scan.Word(w);
        if (!six) continue;
        if (!Number(l.words[2], l.lat) || !Number(l.words[3], l.lon) || !Number(l.words[4], l.elev)) continue;
        if (take(l, line)) return true;
    }
    return false;
}

}  // namespace

int CStation::SetStationfromFile(const char* listFile, const char* name, const char* net) {
    if (listFile == nullptr || name == nullptr || *listFile == '\0' || *name == '\0') return 0;
    const bool found = ForEachListLine(listFile, [&](const ListLine& l, const std::string& line) {
        if (l.words[1] != name || (net != nullptr && l.words[0] != net)) return false;
        // Codes that do not fit their fields would be cut silently: pass such a line over.
        if (l.words[0].size() >= sizeof szNet || l.words[1].size() >= sizeof szName) return false;
        CopyText(szNet, l.words[0]);
        CopyText(szName, l.words[1]);
        fLat = l.lat;
        fLon = l.lon;
        fElev = l.elev;
        fDepth = 0.0F;
        std::string remark = line.substr(line.find(l.words[5]));
        if (!remark.empty() && remark.back() == '\r') remark.pop_back();
        if (remark.size() >= sizeof szRemark) remark.resize(sizeof szRemark - 1);
        CopyText(szRemark, remark);
        return true;
    });
    if (found) return 1;
    SetNULL();
    return 0;
}

std::vector<std::string> CStation::NetworksOf(const char* listFile, const char* name) {
    std::vector<std::string> nets;
    ForEachListLine(listFile, [&](const ListLine& l, const std::string&) {
        if (l.words[1] == name && std::find(nets.begin(), nets.end(), l.words[0]) == nets.end())
            nets.push_back(l.words[0]);
        return false;
    });
    return nets;
}
