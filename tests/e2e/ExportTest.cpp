// quarvel-export: cut and processed traces as mini-SEED with their documents and as ASDF, each
// read back by an independent reader (Debian's mseed2sac, h5py, python3-prov).
#include "base/UserTime.h"
#include "base/mystd.h"
#include "tests/support/GapArchive.h"
#include "tools/common/StationXmlWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Cuts or builds SAC traces, runs quarvel-export on them as a separate process, and reads the
// mini-SEED or ASDF result back with tools that share no code with it. Records() looks at the raw
// record headers, Mseed2sac() turns a file back into samples, and Python scripts read the XML and
// HDF5. The inputs come from quarvel and quarvel-process or are written directly, and refusals are
// judged by exit status and message.
const std::string kBin = QUARVEL_BIN_DIR;
const std::string kPython = "/usr/bin/python3";
using namespace gaparchive;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The text is pasted after "import ", so a list with commas tests several modules at once. Python
// ends with a non-zero status if one of them can not be imported.
bool HavePython(const char* modules) {
    return fx::Run({kPython, "-c", std::string("import ") + modules}, "/", "").status == 0;
}
// command -v is built into the shell, so it has to be run through sh.
bool HaveMseed2sac() { return fx::Run({"sh", "-c", "command -v mseed2sac"}, "/", "").status == 0; }

// Paths in args are relative to the folder of the run, and the messages name the traces as they
// were given here.
fx::RunResult Export(const fx::QuarvelRun& q, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "/quarvel-export"};
    argv.insert(argv.end(), args.begin(), args.end());
    return fx::RunSeparate(argv, q.dir().path(), "");
}

// A minute cut from the gap archive (SAC layout) across its 10 s gap, filled with zeros: the
// trace's record in out/slice.records says where the fill lies.
std::string CutWithFill(const fx::QuarvelRun& q) {
    WriteArchive(q, "2", 0);
    // The window is one minute from 10:59:30, so the gap that begins at 11:00:00 lies in its
    // middle, with true samples on both sides.
    fx::WriteText(q / "e.lst",
                  "2004 123 10 59 30.0 1 6.1 2.0 2004 123 10 59 30.00 38.3 142.4 24 47.1 231.9 5271 "
                  "47.4 \"x\"\n");
    fx::WriteText(q / "vexa.stn", "XQ ABC 35.5 104.25 1843 vault\n");
    const fx::RunResult r =
        fx::Run({QUARVEL_BIN, "--station", "ABC", "--stations", "vexa.stn", "--format", "2", "--home", "arch", "--out",
                 "out", "--events", "e.lst", "--dist-root", "dist", "--gaps", "zero"},
                q.dir().path(), "");
    EXPECT_EQ(r.status, 1) << r.out;
    // Relative to the folder of the run, so it serves both as an argument to the programs and,
    // joined with q, for reading the file.
    return "out/04123/2004.123.10.59.30.ABC.Z.sac";
}

// The big-endian words of a mini-SEED record: the data quality flags and blockette 1000's
// encoding and record length (its power of two).
struct Record {
    std::uint8_t dqFlags = 0;
    // -1 is no encoding, so a record without a blockette 1000 fails the comparison of encodings
    // instead of passing by chance.
    int encoding = -1, reclenPower = 0, samples = 0;
};

// Steps through the file in records of the given length and so relies on the caller to know it. A
// shorter remainder at the end is not read, which is why the test first checks that the size is a
// multiple of the length.
std::vector<Record> Records(const std::string& bytes, std::size_t length) {
    std::vector<Record> out;
    for (std::size_t at = 0; at + length <= bytes.size(); at += length) {
        const auto* r = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        Record rec;
        // Offsets in the fixed header of a data record: byte 38 holds the data quality flags,
        // bytes 30 and 31 the number of samples, and bytes 46 and 47 the position of the first
        // blockette.
        rec.dqFlags = r[38];
        rec.samples = r[30] << 8 | r[31];
        // Follows the chain of blockettes, each holding its type and then the position of the
        // next, counted from the start of the record. Position 0 ends the chain, and the limit
        // keeps the 7 bytes read here inside the record.
        for (int b = r[46] << 8 | r[47]; b > 0 && b + 7 < static_cast<int>(length);) {
            const int type = r[b] << 8 | r[b + 1];
            if (type == 1000) {
                rec.encoding = r[b + 4];
                // An exponent: 12 stands for 4096 bytes and 9 for 512.
                rec.reclenPower = r[b + 6];
            }
            b = r[b + 2] << 8 | r[b + 3];
        }
        out.push_back(rec);
    }
    return out;
}

// The samples of the one SAC file mseed2sac makes of a mini-SEED file.
fx::SacFile Mseed2sac(const fx::QuarvelRun& q, const std::string& mseed) {
    const std::string dir = q / "m2s";
    // mseed2sac writes into its working directory. The folder is emptied first so that a file from
    // an earlier pass is not taken for this one's.
    std::filesystem::remove_all(dir);
    fx::MakeDirs(dir);
    EXPECT_EQ(fx::Run({"mseed2sac", mseed}, dir, "").status, 0);
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        made.push_back(e.path().string());
    // One file means the trace came back as one continuous piece. The test goes on if this fails,
    // so the empty case is handled before made[0] is used.
    EXPECT_EQ(made.size(), 1U);
    return made.empty() ? fx::SacFile{} : fx::ReadSac(made[0]);
}

// Reference time plus B, the offset of the first sample, in seconds since the epoch. Two headers
// with different reference times but the same first sample therefore give the same value.
double BeginOf(const SacHeader& h) {
    CUserTime t;
    t.SetTime(h.i[sac::NZYEAR], 1, h.i[sac::NZJDAY], h.i[sac::NZHOUR], h.i[sac::NZMIN], h.i[sac::NZSEC],
              h.i[sac::NZMSEC]);
    return static_cast<double>(t.tEpoch) + t.dFrac + static_cast<double>(h.f[sac::B]);
}

// Exports the same cut twice: as it was cut, in whole counts, and after its mean was removed, in
// floats. Each copy goes through mseed2sac, a look at the raw records and a parse of the XML
// beside it.
TEST(Export, MiniSeedReadsBackAsTheTracesWithTheirDocuments) {
    QUARVEL_NEEDS(HaveMseed2sac(), "mseed2sac is not installed");
    QUARVEL_NEEDS(HavePython("xml"), "python3 is not installed");
    fx::QuarvelRun q;
    const std::string cut = CutWithFill(q);
    // A processed copy in float samples, processed where it lies (its gap record beside it).
    std::filesystem::copy(q / "out", q / "proc", std::filesystem::copy_options::recursive);
    ASSERT_EQ(fx::RunSeparate({kBin + "/quarvel-process", "--detrend", "demean", "proc"}, q.dir().path(), "").status,
              0);
    const std::string processed = "proc/04123/2004.123.10.59.30.ABC.Z.sac";

    // By SEED's numbering 11 is Steim2, the choice for integer counts, and 4 is single-precision
    // float. The record length differs as well, so the option is tested with two values.
    for (const auto& [input, encoding, length] : {std::tuple{cut, 11, 4096}, std::tuple{processed, 4, 512}}) {
        SCOPED_TRACE(input);
        // Both inputs are written under the same name, and without this the second pass could read
        // the first one's file.
        std::filesystem::remove_all(q / "ms");
        const fx::RunResult r =
            Export(q, {"--to", "mseed", "--record-length", std::to_string(length), "--out", "ms", input});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string file = q / "ms/2004.123.10.59.30/XQ.ABC..BHZ.mseed";
        const fx::SacFile original = fx::ReadSac(q / input);
        const fx::SacFile back = Mseed2sac(q, file);
        ASSERT_TRUE(back.ok);
        // Has to hold before memcmp, which reads the same number of bytes from both arrays.
        ASSERT_EQ(back.samples.size(), original.samples.size());
        // Compared bit by bit, since neither encoding may lose anything: 4 bytes for each float.
        EXPECT_EQ(std::memcmp(back.samples.data(), original.samples.data(), 4 * back.samples.size()), 0);
        // Seconds since the epoch near 1.08e9 are spaced 2.4e-7 apart in double precision, so a
        // microsecond is about as strict as this can be.
        EXPECT_LT(std::fabs(BeginOf(back.head) - BeginOf(original.head)), 1e-6);
        const std::string bytes = fx::ReadText(file);
        ASSERT_EQ(bytes.size() % static_cast<std::size_t>(length), 0U);
        // The fill (the cut's 10 s of zeros; the archive holds no zero) lies in flagged records
        // alone.
        const fx::SacFile counts = fx::ReadSac(q / cut);
        // The fill is looked up in the cut even when the processed copy was exported, because
        // removing the mean turns its zeros into another value. Both copies have the same sample
        // numbers.
        const auto zero = std::find(counts.samples.begin(), counts.samples.end(), 0.0F);
        const int fillFrom = static_cast<int>(zero - counts.samples.begin());
        const int fillTo = static_cast<int>(
            std::find_if(zero, counts.samples.end(), [](float v) { return v != 0.0F; }) - counts.samples.begin());
        ASSERT_EQ(fillTo - fillFrom, 200);  // 11:00:00.00 to 11:00:09.95 at 20 Hz
        int flagged = 0, inFill = 0, first = 0;
        for (const Record& rec : Records(bytes, static_cast<std::size_t>(length))) {
            EXPECT_EQ(rec.encoding, encoding);
            EXPECT_EQ(1 << rec.reclenPower, length);
            // Two half-open ranges overlap when each begins before the other ends. If the fill
            // took samples 600 to 799, a record of 500 to 599 would not hold any of it, as 600 >
            // 600 is false, while one of 500 to 600 would.
            const bool holdsFill = first + rec.samples > fillFrom && first < fillTo;
            if (rec.dqFlags & 0x10) ++flagged;
            if (holdsFill) ++inFill;
            // Bit 0x10 of the quality flags marks missing or padded data. It is required where a
            // record touches the fill and forbidden elsewhere.
            EXPECT_EQ((rec.dqFlags & 0x10) != 0, holdsFill) << "record from sample " << first;
            // Records carry no sample index, so the position is the sum of the counts before. This
            // relies on the records lying in time order.
            first += rec.samples;
        }
        EXPECT_GT(flagged, 0);
        EXPECT_EQ(flagged, inFill);
        // The documents beside the traces parse, and name the station and the event.
        const std::string check =
            "import sys, xml.etree.ElementTree as E\n"
            "s = E.parse(sys.argv[1]).getroot(); e = E.parse(sys.argv[2]).getroot()\n"
            "print([c.get('code') for c in s.iter() if c.tag.endswith('}Channel')],\n"
            "      [x.get('publicID') for x in e.iter() if x.tag.endswith('}event')],\n"
            "      [t.text for t in e.iter() if t.tag.endswith('}value')][0])\n";
        // The script matches tags by what follows the closing brace of the namespace, so it does
        // not depend on the schema's address.
        const fx::RunResult p = fx::RunSeparate(
            {kPython, "-c", check, q / "ms/2004.123.10.59.30/station.xml", q / "ms/2004.123.10.59.30/event.xml"},
            q.dir().path(), "");
        // The first value element in the event document is the origin time. The event's identifier
        // ends with the same time stamp as the folder.
        EXPECT_EQ(p.out, "['BHZ'] ['smi:local/quarvel/event/2004.123.10.59.30'] 2004-05-02T10:59:30.000000Z\n")
            << p.err;
    }
    // Steim over samples that are not counts would scale them: the trace is named and refused.
    const fx::RunResult steim = Export(q, {"--to", "mseed", "--encoding", "steim2", "--out", "ms2", processed, cut});
    // Status 1 reports the refused trace although the other one, the untouched cut, is still
    // written.
    EXPECT_EQ(steim.status, 1);
    EXPECT_TRUE(Has(steim.err, processed + ": its samples are not integer counts")) << steim.err;
    EXPECT_TRUE(Has(steim.err, "1 traces written as mseed into ms2, 1 not written")) << steim.err;
}

// Three components of an event, velocity sensors in the inventory, through the whole chain
// (response removed with a pre-filter, filtered, resampled, rotated) and into ASDF.
TEST(Export, AsdfHoldsEveryStationsWaveformsDocumentsAndHistories) {
    QUARVEL_NEEDS(HavePython("h5py, numpy, prov.model"),
                  "python3-h5py, python3-numpy or python3-prov is not installed");
    fx::QuarvelRun q;
    std::vector<samplefiles::XmlChannel> channels(3);
    channels[0].code = "BHZ";
    channels[1].code = "BHN";
    // Azimuth 0 and dip 0 point the sensor north and level; the third channel, at azimuth 90,
    // points east. The rotation needs to know this.
    channels[1].azimuth = "0";
    channels[1].dip = "0";
    channels[2].code = "BHE";
    channels[2].azimuth = "90";
    channels[2].dip = "0";
    fx::WriteText(q / "inv.xml", samplefiles::StationXmlText(channels));
    fx::MakeDirs(q / "cut");
    for (const char c : {'Z', 'N', 'E'}) {
        fx::SacSpec s;
        s.year = 2010;
        s.jday = 100;
        s.kstnm = "QRV1";
        s.knetwk = "QV";
        s.kcmpnm = c == 'Z' ? "Vertical" : c == 'N' ? "North" : "East";
        s.samples.resize(3000);
        // The peak of 4e6 stays within the 8388607 of a signed 24-bit count, and whole numbers of
        // that size are exact in a float. Rounding is what makes the samples counts, which the
        // check for int32 further down depends on.
        for (std::size_t i = 0; i < s.samples.size(); ++i)  // 24-bit counts
            s.samples[i] = std::round(4e6F * std::sin(0.01F * static_cast<float>(i) * (c == 'Z' ? 1.0F : 1.7F)));
        SacHeader h = fx::MakeSacHeader(s);
        h.f[sac::O] = 0.0F;
        h.f[sac::EVLA] = 38.3F;
        h.f[sac::EVLO] = 142.4F;
        h.f[sac::EVDP] = 24.0F;
        // Rotation into radial and transverse components needs the back azimuth.
        h.f[sac::BAZ] = 231.5F;
        h.f[sac::GCARC] = 47.4F;
        fx::WriteSac(q / std::string("cut/2010.100.10.00.00.QRV1.") + c + ".sac", s, h);
    }
    // This export has to come before quarvel-process, which rewrites the traces in cut where they
    // lie.
    ASSERT_EQ(
        fx::RunSeparate({kBin + "/quarvel-export", "--to", "asdf", "--out", "raw", "cut"}, q.dir().path(), "").status,
        0);
    const fx::RunResult p = fx::RunSeparate({kBin + "/quarvel-process", "--inventory", "inv.xml", "--detrend", "linear",
                                             "--remove-response", "VEL", "--pre-filt", "0.02,0.05,8,10", "--bandpass",
                                             "0.1,2", "--zerophase", "--resample", "20", "--rotate", "RTZ", "cut"},
                                            q.dir().path(), "");
    ASSERT_EQ(p.status, 0) << p.err;
    const fx::RunResult r = Export(q, {"--to", "asdf", "--inventory", "inv.xml", "--out", "asdf", "cut"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = q / "asdf/2010.100.10.00.00.h5";
    const auto check = [&](const std::string& h5, const std::string& dir) {
        std::vector<std::string> argv = {kPython, QUARVEL_SOURCE_DIR "/tests/e2e/asdf_check.py", h5};
        // Passes only the components that exist, as channel=path pairs, so the checker compares
        // each waveform with its own SAC file.
        for (const char c : {'Z', 'N', 'E', 'R', 'T'})
            if (fx::Exists(q / (dir + "/2010.100.10.00.00.QRV1." + c + ".sac")))
                argv.push_back(std::string("QV.QRV1.00.BH") + c + "=" +
                               q / (dir + "/2010.100.10.00.00.QRV1." + c + ".sac"));
        return fx::RunSeparate(argv, q.dir().path(), "");
    };
    const fx::RunResult read = check(file, "cut");
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    // Five waveforms: Z, N and E remain, and the rotation adds R and T.
    EXPECT_TRUE(Has(read.out, "ok 5")) << read.out;
    // The steps in the order they were applied. The band-pass occurs twice, once as the pre-filter
    // of the response removal and once as the filter asked for with --bandpass.
    const std::string chain = "cut detrend bandpass_filter remove_response bandpass_filter resample";
    // The line break right after the chain shows that Z, N and E have no rotate step in their
    // history.
    for (const char c : {'Z', 'N', 'E'})
        EXPECT_TRUE(Has(read.out, std::string("history QV.QRV1.00.BH") + c +
                                      "__2010-04-10T10:00:00__2010-04-10T10:00:29__processed " + chain + "\n"))
            << read.out;
    EXPECT_TRUE(Has(read.out, "__processed " + chain + " rotate\n")) << read.out;

    // Counts stay counts: int32 under raw_recording. The raw export read the traces before processing.
    const fx::RunResult raw = fx::RunSeparate({kPython, "-c",
                                               "import h5py,sys; f=h5py.File(sys.argv[1]); "
                                               "print(sorted((n.split('__')[3], str(d.dtype)) for n,d in "
                                               "f['Waveforms/QV.QRV1'].items() if n!='StationXML'))",
                                               q / "raw/2010.100.10.00.00.h5"},
                                              q.dir().path(), "");
    // A waveform's name is its channel, start, end and tag joined by double underscores, so part 3
    // is the tag.
    EXPECT_EQ(raw.out, "[('raw_recording', 'int32'), ('raw_recording', 'int32'), ('raw_recording', 'int32')]\n")
        << raw.err;

    // A trace whose codes ASDF's names can not hold (no network) is named; the others are written.
    fx::SacSpec bare;
    // No network code is set, which leaves ".QRV1" as the joined name.
    bare.year = 2010;
    bare.jday = 100;
    bare.kstnm = "QRV1";
    bare.kcmpnm = "Vertical";
    bare.samples.assign(100, 1.0F);
    fx::MakeDirs(q / "bare");
    fx::WriteSac(q / "bare/2010.100.10.00.00.QRV1.Z.sac", bare);
    const fx::RunResult refused = Export(q, {"--to", "asdf", "--out", "asdf2", "bare", "cut"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err,
                    "bare/2010.100.10.00.00.QRV1.Z.sac: its network and station codes \".QRV1\" are not "
                    "ASDF's"))
        << refused.err;
    // The five are the components in cut after the rotation, so one refused trace does not stop
    // the rest.
    EXPECT_TRUE(Has(refused.err, "5 traces written as asdf into asdf2, 1 not written")) << refused.err;

    // Exporting again adds nothing and changes nothing.
    const std::string before = fx::Run({"h5dump", file}, "/", "").out;
    ASSERT_EQ(Export(q, {"--to", "asdf", "--inventory", "inv.xml", "--out", "asdf", "cut"}).status, 0);
    // The dumps compare what the file holds rather than its raw bytes. A plain truth test keeps
    // two complete dumps out of the message on failure.
    EXPECT_TRUE(fx::Run({"h5dump", file}, "/", "").out == before);
}

TEST(Export, BadValuesAreRefusedBeforeAnyWork) {
    fx::QuarvelRun q;
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // x.sac is never created, so each message has to come from the option's value and not from a
    // failed read. A length of 1000 is not a power of two, while 128 is one but lies below the
    // smallest allowed. Compression by itself is valid and is refused only because of the format
    // it is paired with.
    const Case cases[] = {
        {{"--to", "segy", "--out", "o", "x.sac"}, "--to segy names no format"},
        {{"--to", "mseed", "--record-length", "1000", "--out", "o", "x.sac"},
         "--record-length 1000 is no power of two"},
        {{"--to", "mseed", "--record-length", "128", "--out", "o", "x.sac"}, "from 256 to 65536"},
        {{"--to", "mseed", "--encoding", "steim3", "--out", "o", "x.sac"}, "--encoding steim3 names no encoding"},
        {{"--to", "asdf", "--tag", "Processed", "--out", "o", "x.sac"}, "--tag Processed is no tag"},
        {{"--to", "asdf", "--compress", "gzip:12", "--out", "o", "x.sac"}, "--compress gzip:12 is not gzip"},
        {{"--to", "mseed", "--compress", "gzip", "--out", "o", "x.sac"}, "--compress goes with --to asdf"},
        {{"--to", "asdf", "--per", "network", "--out", "o", "x.sac"}, "--per network is neither event nor station"},
        {{"--to", "asdf", "x.sac"}, "--out PATH is needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const fx::RunResult r = Export(q, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        // The output folder must not have been made, which shows that the values are checked
        // before anything is written.
        EXPECT_FALSE(fx::Exists(q / "o"));
    }
}

}  // namespace
