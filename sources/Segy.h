// CSegy: archives of PASSCAL single-trace SEG-Y files in R<day>.<stream> day directories.
#pragma once

#include "sources/Sac.h"

#include <cstddef>
#include <vector>

// PASSCAL trace header: byte offsets of the fields the program reads.
namespace segy {
inline constexpr std::size_t kHeaderBytes = 240;
inline constexpr std::size_t kTraceId = 28;        // int16, 1..9 in a valid header
inline constexpr std::size_t kSampleLength = 114;  // int16, 32767: see kNumSamps
inline constexpr std::size_t kDeltaSample = 116;   // int16, microseconds; 1: see kSampRate
inline constexpr std::size_t kGainConst = 120;     // int16
inline constexpr std::size_t kYear = 156;          // int16 x 5: year, day, hour, minute, second
inline constexpr std::size_t kDay = 158;
inline constexpr std::size_t kHour = 160;
inline constexpr std::size_t kMinute = 162;
inline constexpr std::size_t kSecond = 164;
inline constexpr std::size_t kSampRate = 200;  // int32, microseconds
inline constexpr std::size_t kDataForm = 204;  // int16, 1: 32-bit samples, else 16-bit
inline constexpr std::size_t kMSecs = 206;     // int16
inline constexpr std::size_t kScaleFac = 220;  // float32
inline constexpr std::size_t kInstNo = 224;    // int16
inline constexpr std::size_t kNumSamps = 228;  // int32

// Word groups reversed when a header is in the other byte order: start byte, number of
// words, word width. Bytes 180-197 (station, sensor and channel texts) are not touched.
struct SwapGroup {
    int start;
    int count;
    int width;
};
inline constexpr SwapGroup kSwapGroups[] = {
    {0, 7, 4},  {36, 8, 4},  {72, 4, 4},  {200, 1, 4}, {228, 3, 4}, {28, 4, 2},
    {68, 2, 2}, {88, 46, 2}, {198, 1, 2}, {204, 8, 2}, {224, 2, 2}, {220, 1, 4},
};
}  // namespace segy

class CSegy : public CData {
public:
    unsigned char traceHead[segy::kHeaderBytes] = {};
    double dFactor = 1.0;
    char szStream[4] = "01";
    // True once a trace header has been read in this run.
    bool bHeadRead = false;

    CSegy();
    ~CSegy() override;
    int SetFileName(const char* name, int mode) override;
    CUserTime CheckFileName(const char* name) override;
    int Head2Local() override;
    int GetOneRecord(float& value) override;
    int CheckLocal() override;
    int GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) override;
    int SetHomeDir(const char* dir, int create) override;
    int SeekRecord(std::int64_t index) override;
    std::size_t GetRecords(std::span<float> out) override;

    std::int16_t HeadI16(std::size_t off) const;
    std::int32_t HeadI32(std::size_t off) const;

private:
    bool DecodeNext(float& value);
};
