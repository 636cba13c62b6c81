// CSegy: archives of PASSCAL single-trace SEG-Y files in R<day>.<stream> day directories.
#include "sources/Segy.h"
#include "base/ArchiveFormat.h"

#include "base/ByteOrder.h"
#include "base/Scan.h"

#include <fcntl.h>

#include <cmath>
#include <cstring>

namespace {

// The same length limit applies whether the home answer is typed or given on the command line.
constexpr std::size_t kMaxHomeAnswer = 1023;

}  // namespace

CSegy::CSegy() { nFormat = formats::kSegy; }

CSegy::~CSegy() { fsData.Close(); }

// Reads in host byte order from wherever traceHead stands, so the value is right only after
// CheckLocal has settled the order. CheckLocal itself uses it on the raw header.
std::int16_t CSegy::HeadI16(std::size_t off) const { return byteorder::Load<std::int16_t>(traceHead + off); }
std::int32_t CSegy::HeadI32(std::size_t off) const { return byteorder::Load<std::int32_t>(traceHead + off); }

// A non-null dir is taken as it is and szStream keeps its value; only the prompted answer can
// change the stream.
int CSegy::SetHomeDir(const char* dir, int /*create*/) {
    if (dir != nullptr) {
        AcceptHomeDir(dir);
    } else {
        std::fputs("\tThe structure of SEGY data should be like \n\t\te.g. (Home dir)", stdout);
        std::printf("%c%s%c%s", '/', "Rddd.0M", '/', "yyy.ddd.hh.mm.msec.cmp\n");
        std::fputs("Input Segy data M (stream No, 1=default), Home Dir (e.g.: 1, /data2003222):", stdout);
        // Given on the command line, the stream and the home form the same one-line answer.
        const std::string* givenHome = GivenAnswer(Question::Home);
        const std::string* givenStream = GivenAnswer(Question::Stream);
        const std::string line =
            givenHome != nullptr
                ? TakeGivenAnswer((givenStream != nullptr ? *givenStream : "1") + ", " + *givenHome, kMaxHomeAnswer)
                : ReadAnswer(kMaxHomeAnswer);
        std::string home = line;
        const auto comma = line.find(',');
        // "3, data2004123" gives stream "03" and, once trimmed, home "data2004123". Without a
        // comma the whole line is the home. The split is at the first comma, so a home that
        // contains one needs the stream in front of it.
        if (comma != std::string::npos) {
            const std::string number = line.substr(0, comma);
            Scanner s(number.c_str());
            int stream = 1;
            // Anything but 1 to 6 falls back to stream 1: both "9" and "x" end as "01".
            if (!s.Int(stream) || stream < 1 || stream > 6) stream = 1;
            std::snprintf(szStream, sizeof szStream, "%02d", stream);
            home = line.substr(comma + 1);
        }
        std::printf("stream = %s\n", szStream);
        trim(home);
        AcceptHomeDir(home.c_str());
    }
    return RequireHomeDir("\t");
}

// Takes the start time from the name alone, without opening the file. Six dots mean year, day,
// hour, minute and second are all in the name; four mean it begins with hour, minute and second,
// and the path supplies the rest. A name that can't be used gives a default CUserTime.
CUserTime CSegy::CheckFileName(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    const int dots = getTokens(base, '.');
    int year = 0;
    int doy = 0;
    int hour = 0;
    int minute = 0;
    int sec = 0;
    char sep = 0;
    if (dots == 6) {
        if (!ScanLongName(base, year, doy, hour, minute, sec)) return CUserTime();
        const char* dot = std::strchr(base, '.');
        // Years count from 1900 here, so a short field up to 69 means 20xx: 04 becomes 104 and
        // ends as 2004, while 99 stays 1999.
        if (dot != nullptr && dot - base <= 2 && year <= 69) year += 100;
    } else if (dots == 4) {
        Scanner s(base);
        if (!(s.Int(hour) && s.Char(sep) && s.Int(minute) && s.Char(sep) && s.Int(sec))) return CUserTime();
        // The day comes from the day directory (7 characters before the name) and the year
        // and home day from the last five characters of the home directory (14 before).
        // A path too short to hold them is not read before its start: the file is passed over.
        const auto lead = static_cast<std::size_t>(base - name);
        if (lead < 14) return CUserTime();
        // In "/data2003222/R123.01/" the text 7 characters back starts at "123" and 14 back at
        // "03222". This fixed spacing needs a three-digit day and a two-character stream.
        Scanner d(base - 7);
        if (!d.Int(doy)) return CUserTime();
        Scanner h(base - 14);
        int homeDay = 0;
        if (!(h.Int(year, 2) && h.Int(homeDay, 3))) return CUserTime();
        // The home day is taken as the latest in the archive, so a larger day number belongs to
        // the year before: under home 03222, day 123 is in 2003 but day 300 in 2002.
        if (homeDay < doy) year -= 1;
        if (year <= 69) year += 100;
    } else {
        if (FirstWarningAbout(name)) ShowErrWarn(Format("Warning: Illegal file name: %s", name));
        return CUserTime();
    }
    CUserTime t;
    return t.SetTime(year + 1900, 0, doy, hour, minute, sec, 0);
}

int CSegy::GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) {
    ResetSearch();
    if (to < from) return 0;
    SearchDays(from, to, [&](const CUserTime& day) {
        // No separator is added after szHomeDir, so it must already end in '/'. tm_yday is printed
        // without adding 1, which relies on CUserTime counting days of the year from 1, unlike the
        // C library.
        std::string dir = Format("%sR%03d.%2s", szHomeDir, day.tmCal.tm_yday, szStream);
        return dir + '/';
    });
    RebuildCmps();
    return nFiles;
}

// Returns 1 only when the samples are ready to be read. The begin time, count and interval are set
// before the later checks, so after a 0 they may describe the refused file.
int CSegy::SetFileName(const char* name, int mode) {
    if (name == nullptr) return 0;
    fsData.Close();
    int flags = O_RDONLY;
    if ((mode & 3) == 3) {
        flags = O_RDWR;
    } else if ((mode & 2) != 0) {
        flags = O_WRONLY;
    }
    if (std::strlen(name) > kMaxText || !fsData.Open(name, flags)) {
        ReportFile(name, Format("\nError: %s can not be opened!\n", name));
        return 0;
    }
    CopyText(szFileName, name);
    std::memset(traceHead, 0, sizeof traceHead);
    if (fsData.ReadAt(traceHead, sizeof traceHead, 0) < static_cast<long long>(sizeof traceHead)) {
        fsData.Close();
        return 0;
    }
    bHeadRead = true;
    // Must come before any header field is used, as it may reverse the header in place.
    CheckLocal();

    utBegin.tmCal.tm_year = HeadI16(segy::kYear);
    utBegin.tmCal.tm_mon = 0;
    // The header holds a day of the year, so it goes with month 0, as in CheckFileName.
    utBegin.tmCal.tm_mday = HeadI16(segy::kDay);
    utBegin.tmCal.tm_hour = HeadI16(segy::kHour);
    utBegin.tmCal.tm_min = HeadI16(segy::kMinute);
    utBegin.tmCal.tm_sec = HeadI16(segy::kSecond);
    utBegin.dFrac = HeadI16(segy::kMSecs) * 0.001;
    if (utBegin.dFrac >= 1.0) {
        utBegin.dFrac = 0.999;
        ReportFile(name, "milli-sec is invalid!\n");
    }
    utBegin.SetTime();

    const std::int16_t len = HeadI16(segy::kSampleLength);
    // 32767 is the largest 16-bit count and marks that the real one, such as 360000 for an hour at
    // 100 Hz, is in the 32-bit field.
    nPts = len == 32767 ? HeadI32(segy::kNumSamps) : len;
    if (nPts <= 0) return 0;

    const auto ds = static_cast<std::uint16_t>(HeadI16(segy::kDeltaSample));
    // Microseconds to seconds: 10000 gives 0.01.
    dDelta =
        (ds == 1 ? static_cast<double>(HeadI32(segy::kSampRate)) : static_cast<double>(HeadI16(segy::kDeltaSample))) *
        1e-6;
    if (!(dDelta > 0.0)) {
        ReportFile(name,
                   Format("\tError: the sample interval of %s is not positive; the file is passed over!\n", name));
        fsData.Close();
        return 0;
    }
    // The time of the last sample, not one interval past it: 360000 samples at 0.01 s end 3599.99
    // s after the start.
    utEnd = utBegin + dDelta * (nPts - 1.0);

    const float scale = byteorder::Load<float>(traceHead + segy::kScaleFac);
    const std::int16_t gain = HeadI16(segy::kGainConst);
    // A zero gain would divide by zero and a zero scale would flatten the trace, so either leaves
    // the samples as raw counts.
    if (gain != 0 && scale != 0.0F && std::isfinite(scale)) {
        dFactor = static_cast<double>(scale) / gain;
    } else {
        ReportFile(name, "Waining. Scale or Gain is 0! \n");
        dFactor = 1.0;
    }
    // The header's sample count is checked against what the file holds, as for SAC.
    const int width = HeadI16(segy::kDataForm) == 1 ? 4 : 2;
    // Division drops a partial last sample: 240 + 1440000 bytes hold 360000 four-byte samples, one
    // byte less only 359999. Bytes beyond the promised count are accepted.
    const std::int64_t holds = (fsData.OpenedSize() - static_cast<std::int64_t>(segy::kHeaderBytes)) / width;
    if (nPts > holds) {
        ReportFile(name, Format("\tError: %s promises %d samples but holds %lld; the file is passed over!\n", name,
                                nPts, static_cast<long long>(std::max<std::int64_t>(holds, 0))));
        fsData.Close();
        return 0;
    }
    StartSamples(static_cast<std::int64_t>(segy::kHeaderBytes), width, nPts);
    return 1;
}

// Tells the byte order from the trace id: 1 read in the wrong order is 256, so no id is valid both
// ways. An id valid in neither is reported, and the file is then read as host order.
int CSegy::CheckLocal() {
    bLocal = 1;
    const std::int16_t id = HeadI16(segy::kTraceId);
    if (id >= 1 && id <= 9) return 1;
    const auto swapped = static_cast<std::int16_t>(byteorder::Swap16(static_cast<std::uint16_t>(id)));
    if (swapped >= 1 && swapped <= 9) {
        bLocal = 0;
        Head2Local();
        return 0;
    }
    ReportFile(szFileName, Format("Error: Header of file %s is illegal!", szFileName));
    return 1;
}

// Reverses the words in place, so a second call would undo the first.
int CSegy::Head2Local() {
    for (const segy::SwapGroup& g : segy::kSwapGroups)
        Sun2PC(reinterpret_cast<char*>(traceHead) + g.start, g.count, g.width);
    return 1;
}

// Head2Local turns only the header, so each sample is still in file order and is swapped here when
// bLocal is 0.
bool CSegy::DecodeNext(float& value) {
    unsigned char b[4];
    if (!NextSampleBytes(b)) return false;
    const bool swapped = bLocal == 0;
    const double raw = sampleWidth_ == 4 ? static_cast<double>(byteorder::LoadI32(b, swapped))
                                         : static_cast<double>(byteorder::LoadI16(b, swapped));
    value = static_cast<float>(raw * dFactor);
    return true;
}

int CSegy::GetOneRecord(float& value) { return fsData.IsOpen() && DecodeNext(value) ? 1 : 0; }

int CSegy::SeekRecord(std::int64_t index) { return SeekSample(index); }

std::size_t CSegy::GetRecords(std::span<float> out) {
    // Width, byte order and factor must be chosen as in DecodeNext, or block and single reads
    // would give different values.
    return DecodeBlock(out, sampleWidth_ == 4 ? byteorder::DecodeI32Scaled : byteorder::DecodeI16Scaled, bLocal == 0,
                       dFactor);
}
