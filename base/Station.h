// CStation: the run's station, looked up by code in a plain-text station list.
#pragma once

#include <string>
#include "base/Undefined.h"
#include <vector>

class CStation {
public:
    float fLat = kUndefined;
    float fLon = kUndefined;
    float fDepth = kUndefined;
    float fElev = kUndefined;
    char szName[20] = "Unknown";
    char szNet[20] = "";
    char szRemark[100] = "";
    bool bFound = false;  // the list holds the station asked for

    // A null argument is asked for on the console.
    CStation(const char* name, const char* listFile);
    // An unknown station: nothing is asked or looked up (for tools that look up themselves).
    CStation() = default;
    virtual ~CStation() = default;

    // The first line of the list with this station code (and network, when one is given).
    int SetStationfromFile(const char* listFile, const char* name, const char* net = nullptr);
    // The networks, each once in the order of the list, that have a station of this code.
    static std::vector<std::string> NetworksOf(const char* listFile, const char* name);
    void SetNULL();
};
