// CStation: the run's station, looked up by code in a plain-text station list.
#include "Station.h"

#include "Handles.h"
#include "Scan.h"
#include "mystd.h"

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
    if (!SetStationfromFile(list.c_str(), stationName.c_str())) {
        ShowErrWarn(
            Format("\tWarning: your station (%s) was not found in file (%s)!\n", stationName.c_str(), list.c_str()));
    }
}

void CStation::SetNULL() {
    CopyText(szName, "Unknown");
    szNet[0] = '\0';
    szRemark[0] = '\0';
    fLat = fLon = fDepth = fElev = -12345.0F;
}

int CStation::SetStationfromFile(const char* listFile, const char* name) {
    if (listFile == nullptr || name == nullptr || *listFile == '\0' || *name == '\0') return 0;
    const StdioHandle in(std::fopen(listFile, "r"));
    if (!in) {
        std::printf("\tError: The Station \"%s\" can not be opened!\n", listFile);
        return 0;
    }
    std::string line;
    bool tooLong = false;
    while (ReadBoundedLine(in.get(), line, kMaxListLine, tooLong)) {
        // A line longer than a list line may be is passed over as a whole.
        if (tooLong) continue;
        Scanner scan(line.c_str());
        std::string words[6];
        bool six = true;
        for (std::string& w : words)
            six = six && scan.Word(w);
        if (!six) continue;
        float lat = 0;
        float lon = 0;
        float elev = 0;
        if (!Number(words[2], lat) || !Number(words[3], lon) || !Number(words[4], elev)) continue;
        if (words[1] != name) continue;
        // Codes that do not fit their fields would be cut silently: pass such a line over.
        if (words[0].size() >= sizeof szNet || words[1].size() >= sizeof szName) continue;
        CopyText(szNet, words[0]);
        CopyText(szName, words[1]);
        fLat = lat;
        fLon = lon;
        fElev = elev;
        fDepth = 0.0F;
        std::string remark = line.substr(line.find(words[5]));
        if (!remark.empty() && remark.back() == '\r') remark.pop_back();
        if (remark.size() >= sizeof szRemark) remark.resize(sizeof szRemark - 1);
        CopyText(szRemark, remark);
        return 1;
    }
    SetNULL();
    return 0;
}
