// CStation: the run's station, looked up by code in a plain-text station list.
#include "Station.h"

#include "mystd.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Longest station name answer read from the console.
constexpr std::size_t kMaxNameAnswer = 9;
constexpr std::size_t kMaxListLine = 1023;

bool ParseFloat(const std::string& word, float& out) {
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(word.c_str(), &end);
    // Like scanf, the number may be followed by other characters; only the start counts.
    if (end == word.c_str()) return false;
    out = v;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

CStation::CStation(const char* name, const char* listFile) {
    SetNULL();
    std::string stationName;
    std::string list;
    if (name != nullptr) {
        stationName = name;
    } else {
        std::fputs("Input Station Name:", stdout);
        stationName = ReadAnswer(kMaxNameAnswer);
    }
    if (listFile != nullptr) {
        list = listFile;
    } else {
        std::fputs("Input station list file (vexa.stn):", stdout);
        list = ReadAnswer(kMaxText);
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
    std::ifstream in(listFile, std::ios::binary);
    if (!in) {
        std::printf("\tError: The Station \"%s\" can not be opened!\n", listFile);
        return 0;
    }
    std::string line;
    while (std::getline(in, line)) {
        // A line longer than a list line may be is passed over as a whole.
        if (line.size() > kMaxListLine) continue;
        // Split into words; remember where each starts.
        std::vector<std::string> words;
        std::size_t i = 0;
        while (words.size() < 6 && i < line.size()) {
            while (i < line.size() && (IsBlank(line[i]) || line[i] == '\n'))
                ++i;
            if (i >= line.size()) break;
            const std::size_t start = i;
            while (i < line.size() && !IsBlank(line[i]))
                ++i;
            words.push_back(line.substr(start, i - start));
        }
        if (words.size() < 6) continue;
        float lat = 0;
        float lon = 0;
        float elev = 0;
        if (!ParseFloat(words[2], lat) || !ParseFloat(words[3], lon) || !ParseFloat(words[4], elev)) continue;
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
        while (!remark.empty() && (remark.back() == '\r' || remark.back() == '\n'))
            remark.pop_back();
        if (remark.size() >= sizeof szRemark) remark.resize(sizeof szRemark - 1);
        CopyText(szRemark, remark);
        return 1;
    }
    SetNULL();
    return 0;
}
