// quarvel-events reading QuakeML and StationXML: the same lines as from FDSN text, hostile
// catalogue texts and inputs that are no files.
#include "base/mystd.h"
#include "tests/support/Quarvel.h"
#include "tools/common/StationXmlWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using samplefiles::XmlChannel;

// Runs quarvel-events on QuakeML catalogues and StationXML inventories written to a temporary
// directory, and checks its event lines, its messages and its exit status. The first test gives
// the same events once as QuakeML and once as FDSN text and expects equal lines. The second feeds
// texts with line breaks, a magnitude out of range, and devices and a FIFO in place of files. Both
// also have the program turn an inventory into a station list with --write-stations.
const std::string kBin = QUARVEL_BIN_DIR;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// QuakeML events give the lines the same events give as FDSN text; StationXML epochs the place.
TEST(EventsFromQuakeMl, EventsFromQuakeMlEqualThoseFromText) {
    fx::TempDir d;
    // Each event tests one thing: e1 is complete and names its preferred origin, e2 has no
    // magnitude, e3 has no origin, and e4 has no depth and dates from 1999. Depths are in metres
    // here and in kilometres in the text below, so 29500 must come out like 29.5.
    fx::WriteText(d / "cat.xml", R"(<?xml version="1.0"?>
<q:quakeml xmlns:q="http://quakeml.org/xmlns/quakeml/1.2" xmlns="http://quakeml.org/xmlns/bed/1.2">
 <eventParameters publicID="smi:x">
  <event publicID="smi:e1"><preferredOriginID>smi:o1</preferredOriginID>
   <description><type>Flinn-Engdahl region</type><text>SOMEWHERE FAR</text></description>
   <origin publicID="smi:o1"><time><value>2011-03-11T05:46:24.120Z</value></time>
    <latitude><value>38.297</value></latitude><longitude><value>142.373</value></longitude>
    <depth><value>29500</value></depth></origin>
   <magnitude publicID="smi:m1"><mag><value>9.1</value></mag><type>Mw</type></magnitude></event>
  <event publicID="smi:e2">
   <origin publicID="smi:o2"><time><value>2016-06-01T01:02:03Z</value></time>
    <latitude><value>-20.5</value></latitude><longitude><value>-70.25</value></longitude>
    <depth><value>100000</value></depth></origin></event>
  <event publicID="smi:e3"><description><text>no origin</text></description></event>
  <event publicID="smi:e4">
   <origin publicID="smi:o4"><time><value>1999-06-01T01:02:03Z</value></time>
    <latitude><value>-20.5</value></latitude><longitude><value>-70.25</value></longitude></origin></event>
 </eventParameters>
</q:quakeml>
)");
    // The same events without e3, which has no origin to put in a row. The missing magnitude of e2
    // is an empty field, and the missing depth of e4 is written as 0.
    fx::WriteText(d / "cat.txt",
                  "#EventID | Time | Latitude | Longitude | Depth/km | Author | Catalog | Contributor | "
                  "ContributorID | MagType | Magnitude | MagAuthor | EventLocationName\n"
                  "e1|2011-03-11T05:46:24.120|38.297|142.373|29.5|a|c|c|1|Mw|9.1|a|SOMEWHERE FAR\n"
                  "e2|2016-06-01T01:02:03|-20.5|-70.25|100|a|c|c|2|||a|\n"
                  "e4|1999-06-01T01:02:03|-20.5|-70.25|0|a|c|c|2|||a|\n");
    XmlChannel ch;
    // The epoch opens in 2005, so it covers e1 (2011) and e2 (2016) but not e4 (1999).
    ch.start = "2005-01-01T00:00:00";
    ch.lat = "34.5";
    ch.lon = "-106.25";
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText({ch}));
    // Only the catalogue changes between the two runs, so a difference in the event lines can come
    // only from how it was read.
    auto run = [&](const std::string& cat) {
        return fx::RunSeparate({kBin + "/quarvel-events", "--station", "QRV1", "--stations", "inv.xml", cat}, d.path(),
                               "");
    };
    const fx::RunResult xml = run("cat.xml");
    const fx::RunResult txt = run("cat.txt");
    ASSERT_EQ(xml.status, 0) << xml.err;
    ASSERT_EQ(txt.status, 0) << txt.err;
    // Drops the first line, which is left out of the comparison. Output without a line feed would
    // be kept whole, since npos + 1 wraps to 0.
    auto body = [](const std::string& out) { return out.substr(out.find('\n') + 1); };
    EXPECT_EQ(body(xml.out), body(txt.out));
    // One leading line and the lines of e1 and e2.
    EXPECT_EQ(std::count(xml.out.begin(), xml.out.end(), '\n'), 3);
    // The two reasons for passing an event over are counted apart: e3 here for its missing origin,
    // e4 in the next check for its time.
    EXPECT_TRUE(Has(xml.err, "2 events written for QRV1, 1 events without a usable origin passed over")) << xml.err;
    EXPECT_TRUE(Has(xml.err, "1 events passed over: no epoch of QRV1 covers their origin time")) << xml.err;

    const fx::RunResult list = fx::RunSeparate({kBin + "/quarvel-events", "--write-stations", "inv.xml"}, d.path(), "");
    ASSERT_EQ(list.status, 0) << list.err;
    // Position and site must come through from the inventory; the test set only the start,
    // latitude and longitude, and the other values are those the inventory writer fills in.
    EXPECT_TRUE(Has(list.out, "QV QRV1 34.500000 -106.250000 100.0 QRV1 site\n")) << list.out;
}

}  // namespace

namespace {

// A QuakeML catalogue of one event per region and magnitude given.
std::string Catalogue(const std::vector<std::pair<std::string, std::string>>& events) {
    std::string t =
        "<?xml version=\"1.0\"?>\n<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
        "xmlns=\"http://quakeml.org/xmlns/bed/1.2\"><eventParameters publicID=\"smi:x\">\n";
    // The number goes into the ids and is also the last digit of the day, so the third event falls
    // on 2011-03-13. With a tenth event the day would read 110, so a list may hold nine at most.
    int n = 0;
    for (const auto& [region, mag] : events) {
        ++n;
        // Region and magnitude go in unescaped, so that a reference such as &#10; reaches the
        // program's XML reader and becomes a real line feed there. A caller must therefore pass
        // text that is already valid XML.
        t += Format(
            "<event publicID=\"smi:e%d\"><description><text>%s</text></description>"
            "<origin publicID=\"smi:o%d\"><time><value>2011-03-1%dT05:46:24Z</value></time>"
            "<latitude><value>38.3</value></latitude><longitude><value>142.4</value></longitude>"
            "<depth><value>29500</value></depth></origin>"
            "<magnitude publicID=\"smi:m%d\"><mag><value>%s</value></mag></magnitude></event>\n",
            n, region.c_str(), n, n, n, mag.c_str());
    }
    return t + "</eventParameters></q:quakeml>\n";
}

}  // namespace

// Texts of a document that go into one-line fields stay one line (a region that would split
// an event line, or inject one, becomes blanks); a value no field holds passes its event over;
// an input that is no regular file is refused at once.
TEST(EventsFromQuakeMl, HostileCatalogueTextsAndInputsThatAreNoFiles) {
    fx::TempDir d;
    XmlChannel ch;
    ch.start = "2005-01-01T00:00:00";
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText({ch}));
    // Shaped like the fields of an event line, quoted name included. Put between two line feeds,
    // it would stand as a line of its own if they were kept.
    const std::string injected = "2011 70 5 0 0 1 7.0 0 2011 70 5 0 0 0 0 0 0 0 0 0 &quot;x&quot;";
    fx::WriteText(d / "cat.xml", Catalogue({{"NEAR&#10;COAST&#13;&#9;OF HONSHU", "9.1"},
                                            {"A&#10;" + injected + "&#10;", "6.0"},
                                            {"FAR", "1e308"}}));
    const fx::RunResult r = fx::RunSeparate(
        {kBin + "/quarvel-events", "--station", "QRV1", "--stations", "inv.xml", "cat.xml"}, d.path(), "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') lines.push_back(l);
    // Two lines for three events: the line feeds added none, and the event with magnitude 1e308
    // has none.
    ASSERT_EQ(lines.size(), 2U) << r.out;
    // Each control character becomes one blank: the line feed gives one, the carriage return and
    // tab give two.
    EXPECT_TRUE(Has(lines[0], "\"NEAR COAST  OF HONSHU\"")) << lines[0];
    // The double quotes inside the region come out as single ones, so the quoted field ends where
    // it should and the P after it is still read as the next field. The blank from the final line
    // feed is gone.
    EXPECT_TRUE(Has(lines[1], "\"A 2011 70 5 0 0 1 7.0 0 2011 70 5 0 0 0 0 0 0 0 0 0 'x'\" P ")) << lines[1];
    EXPECT_TRUE(Has(r.err,
                    "the event of 2011-03-13T05:46:24.000000 is passed over: its magnitude (1e+308) is not a "
                    "value an event line holds"))
        << r.err;

    // A station's site with a line feed, as a station list writes it.
    std::string doc = samplefiles::StationXmlText({ch});
    const auto site = doc.find("<Name>");
    ASSERT_NE(site, std::string::npos);
    // 6 is the length of <Name>, so the text lands at the start of the first name in the document.
    doc.insert(site + 6, "two&#10;lines ");
    fx::WriteText(d / "site.xml", doc);
    const fx::RunResult list =
        fx::RunSeparate({kBin + "/quarvel-events", "--write-stations", "site.xml"}, d.path(), "");
    ASSERT_EQ(list.status, 0) << list.err;
    // A line feed kept from the name would make a third line.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
    EXPECT_TRUE(Has(list.out, " two lines ")) << list.out;

    // Endless or blocking inputs.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    struct Input {
        std::vector<std::string> args;
        std::string named;
    };
    // The bad input takes each place a file can have: catalogue, station inventory, and source of
    // --write-stations. The other file of a row is a good one written above, so the message can
    // only be about the one named.
    const Input inputs[] = {
        {{"--station", "QRV1", "--stations", "inv.xml", "/dev/zero"}, "/dev/zero"},
        {{"--station", "QRV1", "--stations", "inv.xml", "/dev/urandom"}, "/dev/urandom"},
        {{"--station", "QRV1", "--stations", "inv.xml", "fifo"}, "fifo"},
        {{"--station", "QRV1", "--stations", "fifo", "cat.xml"}, "fifo"},
        {{"--station", "QRV1", "--stations", "/dev/zero", "cat.xml"}, "/dev/zero"},
        {{"--write-stations", "fifo"}, "fifo"},
    };
    for (const Input& i : inputs) {
        std::vector<std::string> argv = {kBin + "/quarvel-events"};
        argv.insert(argv.end(), i.args.begin(), i.args.end());
        const fx::RunResult e = fx::RunSeparate(argv, d.path(), "");
        EXPECT_EQ(e.status, 1) << e.err;
        EXPECT_TRUE(Has(e.err, "quarvel-events: " + i.named + " is not a regular file")) << e.err;
    }
}
