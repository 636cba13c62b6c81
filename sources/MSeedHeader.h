// The words of a mini-SEED 2 record header that place the record in time, read straight from
// the bytes, with libmseed's own conversions of time and rate. Only plain records are read
// here (a blockette 1000, optional blockettes 100 and 1001, codes of letters and digits);
// anything else is left to libmseed, which reads every record. Reading the header words costs a few nanoseconds
// against a microsecond for libmseed's whole parse, which matters when a day file of 1500
// records is indexed to cut one ten-minute window.
#pragma once

#include <cstdint>

struct QuickHeader {
    int reclen = 0;
    std::int64_t start = 0;  // microseconds since 1970, corrected as libmseed corrects it
    std::int64_t count = 0;
    double rate = 0.0;
    int encoding = 0;  // the blockette 1000 encoding; never 0 (text)
    char network[3] = "", station[6] = "", location[3] = "", channel[4] = "";
};

// Reads the header of the record at p (room bytes on); false when the record is not a plain
// one or is not whole within room.
bool ReadQuickHeader(const char* p, std::int64_t room, QuickHeader& h);
