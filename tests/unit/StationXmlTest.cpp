// StationXML and QuakeML reading: the real documents, namespace forms, bad and hostile input.
#include "base/mystd.h"
#include "metadata/Catalog.h"
#include "metadata/Inventory.h"
#include "base/IsoTime.h"
#include "tests/support/Fixtures.h"
#include "tools/common/StationXmlWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace {

using metadata::Channel;
using metadata::Inventory;
using metadata::Messages;

// Puts each message on a line of its own, in order, so that a failed check on the list can print
// what the reader said. An empty list gives an empty string.
std::string Joined(const Messages& m) {
    std::string t;
    for (const std::string& s : m)
        t += s + "\n";
    return t;
}

// Reads a document of a real station down to single poles and taps, so the expected values are
// those of the file itself. Nothing here is written by the test.
TEST(StationXml, RealAnmoChannelWithItsResponse) {
    const std::string path = QUARVEL_REAL_DATA "/xml/IU.ANMO.10.BHZ.response.xml";
    // GTEST_SKIP leaves the test at once, so a checkout without the real data shows it as skipped,
    // not failed.
    if (!fx::Exists(path)) GTEST_SKIP() << "real data not present: " << path;
    Inventory inv;
    Messages msgs;
    ASSERT_TRUE(metadata::ReadStationXml(path, inv, msgs)) << Joined(msgs);
    EXPECT_TRUE(msgs.empty()) << Joined(msgs);
    // The sizes are checked with ASSERT, which ends the test, because the next lines index the
    // first element. An EXPECT would go on and read past an empty vector.
    ASSERT_EQ(inv.networks.size(), 1U);
    ASSERT_EQ(inv.networks[0].stations.size(), 1U);
    const metadata::Station& st = inv.networks[0].stations[0];
    EXPECT_EQ(st.code, "ANMO");
    EXPECT_EQ(st.site, "Albuquerque, New Mexico, USA");
    ASSERT_EQ(st.channels.size(), 1U);
    const Channel& c = st.channels[0];
    EXPECT_EQ(c.code, "BHZ");
    EXPECT_EQ(c.location, "10");
    EXPECT_DOUBLE_EQ(c.latitude, 34.945913);
    EXPECT_DOUBLE_EQ(c.depth, 57.0);
    EXPECT_DOUBLE_EQ(c.azimuth.value(), 0.0);
    EXPECT_DOUBLE_EQ(c.dip.value(), -90.0);
    EXPECT_DOUBLE_EQ(c.sampleRate.value(), 40.0);
    EXPECT_EQ(FormatIsoTime(c.start.value()), "2012-03-13T08:10:00.000000");
    const metadata::Response& r = c.response;
    // The sensitivity is reached through -> below, which needs a value to be there, so its absence
    // has to end the test here.
    ASSERT_TRUE(r.sensitivity.has_value());
    EXPECT_DOUBLE_EQ(r.sensitivity->value, 3.31283e10);
    EXPECT_EQ(r.sensitivity->inputUnits, "M/S");
    ASSERT_EQ(r.stages.size(), 3U);
    EXPECT_EQ(r.stages[0].kind, metadata::Stage::Kind::PolesZeros);
    EXPECT_EQ(r.stages[0].pz.zeros.size(), 2U);
    EXPECT_EQ(r.stages[0].pz.poles.size(), 5U);
    EXPECT_DOUBLE_EQ(r.stages[0].pz.normalizationFactor, 72698900);
    // Both parts are compared exactly. This holds as long as the reader turns the decimal text
    // into the same double as the compiler makes of the literal.
    EXPECT_EQ(r.stages[0].pz.poles[2], metadata::Complex(-197.9, 197.9));
    EXPECT_EQ(r.stages[1].kind, metadata::Stage::Kind::Coefficients);
    // A Coefficients stage without a numerator is still kept as a stage with its gain. Were it
    // dropped, the 39 taps would move to index 1 and the gain would be missing from the product
    // below.
    EXPECT_TRUE(r.stages[1].cf.numerator.empty());
    EXPECT_DOUBLE_EQ(r.stages[1].gain.value(), 1677720);
    EXPECT_EQ(r.stages[2].cf.numerator.size(), 39U);
    EXPECT_DOUBLE_EQ(r.stages[2].decimation->correction, 0.43046);
    // The product is 33128259120, within about 41000 of the stated sensitivity of 3.31283e10, so
    // the third stage has to leave it unchanged. The tolerance of 1 count is tight at this size,
    // yet leaves room for rounding.
    EXPECT_NEAR(r.StageGainProduct().value(), 19746.0 * 1677720.0, 1.0);
}

// The same channel read from a document with a prefix, a default namespace, or none.
TEST(StationXml, AnyNamespaceForm) {
    fx::TempDir tmp;
    samplefiles::XmlChannel ch;
    ch.azimuth = "7.0";
    ch.dip = "0";
    ch.code = "BH1";
    const std::string plain = samplefiles::StationXmlText({ch});
    struct Case {
        const char* name;
        std::string text;
    };
    // Puts the prefix on opening and closing tags alike: "<Channel" becomes "<fdsn:Channel" and
    // "</Channel" becomes "</fdsn:Channel". The XML declaration stays as it is, since a question
    // mark and not a letter follows its bracket.
    std::string prefixed = std::regex_replace(plain, std::regex("<(/?)([A-Za-z])"), "<$1fdsn:$2");
    // The default declaration has to become that of the prefix, or the names changed above would
    // use a prefix bound to nothing.
    prefixed = std::regex_replace(prefixed, std::regex("xmlns="), "xmlns:fdsn=");
    // The three texts differ only in how the namespace is given, so the same checks apply to each.
    // The last has its declaration cut out, with the space before it.
    const Case cases[] = {
        {"default", plain},
        {"prefixed", prefixed},
        {"none", std::regex_replace(plain, std::regex(" xmlns=\"[^\"]*\""), "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / (std::string(c.name) + ".xml");
        fx::WriteText(path, c.text);
        EXPECT_TRUE(metadata::IsStationXml(path));
        Inventory inv;
        Messages msgs;
        ASSERT_TRUE(metadata::ReadStationXml(path, inv, msgs)) << Joined(msgs);
        ASSERT_EQ(inv.networks.size(), 1U);
        // at() throws when a station or channel is missing, and googletest reports that as a
        // failure of this case, where [] would read out of bounds.
        const Channel& got = inv.networks[0].stations.at(0).channels.at(0);
        EXPECT_EQ(got.code, "BH1");
        EXPECT_DOUBLE_EQ(got.azimuth.value(), 7.0);
        EXPECT_EQ(got.response.stages.size(), 2U);
    }
}

// A fault in one part is named with the file, the line and the element; the rest is used.
TEST(StationXml, BadPartsNamedRestKept) {
    fx::TempDir tmp;
    // Five channels of one document: the first is good, and each of the others has a single fault,
    // so that each message can be traced to one cause.
    samplefiles::XmlChannel good, lat, rate, date, slash;
    good.code = "BHZ";
    lat.code = "BHN";
    lat.lat = "91";
    rate.code = "BHE";
    rate.rate = "-100";
    date.code = "HHZ";
    date.start = "2021-02-30T00:00:00";
    slash.code = "../BHZ";  // codes become file names: a path in one is refused
    const std::string path = tmp / "bad.xml";
    fx::WriteText(path, samplefiles::StationXmlText({good, lat, rate, date, slash}));
    Inventory inv;
    Messages msgs;
    // Four bad channels out of five do not make the reading fail: the result tells whether the
    // document could be used, and the messages tell what was left out.
    ASSERT_TRUE(metadata::ReadStationXml(path, inv, msgs));
    const std::vector<Channel>& chans = inv.networks.at(0).stations.at(0).channels;
    ASSERT_EQ(chans.size(), 1U) << Joined(msgs);
    EXPECT_EQ(chans[0].code, "BHZ");
    // One message for each bad channel, in the order of the document, which is why the indices 0
    // to 3 below stand for lat, rate, date and slash. A second message about the same channel
    // would shift them.
    ASSERT_EQ(msgs.size(), 4U) << Joined(msgs);
    EXPECT_NE(msgs[0].find(path + ": line "), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[0].find("<Latitude>: 91 is out of range"), std::string::npos) << msgs[0];
    // The message also names the channel by network, station, location and code, so a reader can
    // find it without counting lines.
    EXPECT_NE(msgs[0].find("QV.QRV1.00.BHN"), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[1].find("<SampleRate>: -100 is out of range"), std::string::npos) << msgs[1];
    // The date has the right form but February has no 30th day, so checking the pattern alone
    // would let it through.
    EXPECT_NE(msgs[2].find("startDate \"2021-02-30T00:00:00\" is not a date that exists"), std::string::npos)
        << msgs[2];
    EXPECT_NE(msgs[3].find("<Channel>: has no usable code or location"), std::string::npos) << msgs[3];
}

// Documents of which nothing can be used: each gives false, an empty inventory and exactly one
// message saying why.
TEST(StationXml, UnusableDocuments) {
    fx::TempDir tmp;
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    // Each entity holds ten of the one before: lol1 is 10 times "lol", lol2 is 100 times, and lol9
    // a thousand million times, about 3 GB of text from a few short lines.
    for (int i = 1; i < 10; ++i) {
        bomb += Format(" <!ENTITY lol%d \"", i);
        for (int k = 0; k < 10; ++k)
            bomb += i == 1 ? "&lol;" : Format("&lol%d;", i - 1);
        bomb += "\">\n";
    }
    bomb += "]>\n<FDSNStationXML><Source>&lol9;</Source></FDSNStationXML>\n";
    const std::string whole = samplefiles::StationXmlText({samplefiles::XmlChannel{}});
    // The entity stands for the content of a local file. Expanding it would bring that file's text
    // into the Source element.
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE x [ <!ENTITY e SYSTEM \"file:///etc/passwd\"> ]>\n"
        "<FDSNStationXML><Source>&e;</Source></FDSNStationXML>\n";
    struct Case {
        const char* name;
        std::string text;
        const char* said;
    };
    const Case cases[] = {
        {"bomb", bomb, "line 2: a document type declaration (DTD) is not accepted"},
        {"external", external, "line 2: a document type declaration (DTD) is not accepted"},
        {"cut", whole.substr(0, whole.size() / 2), "not well-formed XML"},
        {"other", "<?xml version=\"1.0\"?>\n<quakeml/>\n", "is not an FDSNStationXML document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / (std::string(c.name) + ".xml");
        fx::WriteText(path, c.text);
        Inventory inv;
        Messages msgs;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(metadata::ReadStationXml(path, inv, msgs));
        // The time limit shows that the document is refused before its entities are expanded: a
        // reader that built the 3 GB first and then gave up would return the same false, but far
        // too late.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
        EXPECT_TRUE(inv.networks.empty());
        ASSERT_EQ(msgs.size(), 1U);
        EXPECT_NE(msgs[0].find(c.said), std::string::npos) << msgs[0];
        // Lines of a Unix password file begin with an account name, commonly "root:" first.
        // Finding it in the message would mean that the external entity had been read.
        EXPECT_EQ(msgs[0].find("root:"), std::string::npos) << msgs[0];
    }
}

// Counts far beyond any instrument are named where the document is read, and the reading
// stops there (the channel's place stays, its response is not used); a document of packed
// empty elements is refused before its tree is built; a bad value is quoted in one short line.
TEST(StationXml, HostileCountsAndValues) {
    fx::TempDir tmp;
    auto repeated = [](const std::string& part, std::size_t n) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i)
            t += part;
        return t;
    };
    const std::string units = "<InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>V</Name></OutputUnits>";
    const std::string root = "<Real>-1</Real><Imaginary>0</Imaginary>";
    struct Case {
        const char* what;
        std::string response;
        const char* said;
    };
    // Each count is one above its limit: 101 stages for 100, 1001 zeros or denominators for 1000,
    // 10001 taps for 10000. A limit that is off by one upwards would show here.
    const Case cases[] = {
        {"stages",
         "<Response>" + repeated("<Stage number=\"1\"><StageGain><Value>1</Value></StageGain></Stage>", 101) +
             "</Response>",
         "holds more than 100 stages"},
        {"zeros",
         "<Response><Stage number=\"1\"><PolesZeros>" + units +
             "<PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>" +
             repeated("<Zero>" + root + "</Zero>", 1001) + "</PolesZeros></Stage></Response>",
         "more than 1000 of its Zeros"},
        {"denominators",
         "<Response><Stage number=\"1\"><Coefficients>" + units +
             "<CfTransferFunctionType>DIGITAL</CfTransferFunctionType>" +
             repeated("<Denominator>1</Denominator>", 1001) + "</Coefficients></Stage></Response>",
         "more than 1000 of its Denominators"},
        {"taps",
         "<Response><Stage number=\"1\"><FIR>" + units + "<Symmetry>NONE</Symmetry>" +
             repeated("<NumeratorCoefficient>1</NumeratorCoefficient>", 10001) + "</FIR></Stage></Response>",
         "more than 10000 NumeratorCoefficients"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        samplefiles::XmlChannel ch;
        ch.response = c.response;
        const std::string path = tmp / "counts.xml";
        fx::WriteText(path, samplefiles::StationXmlText({ch}));
        Inventory inv;
        Messages msgs;
        ASSERT_TRUE(metadata::ReadStationXml(path, inv, msgs));
        // A single message, although each further element would also be over the limit, because
        // the reading of the response ends at the first one too many.
        ASSERT_EQ(msgs.size(), 1U) << Joined(msgs);
        EXPECT_NE(msgs[0].find(c.said), std::string::npos) << msgs[0];
        const Channel& read = inv.networks.at(0).stations.at(0).channels.at(0);
        // The response is marked as unsupported, so code that asks HasUnsupported can tell it from
        // a channel whose response is short but whole.
        EXPECT_TRUE(read.response.HasUnsupported());
        // At most one stage may be left. In the "stages" case this shows that the 100 stages
        // within the limit are not kept as if they were the full response.
        EXPECT_LT(read.response.stages.size(), 2U);
    }

    // Half a million empty elements in 3 MB.
    const std::string packed = tmp / "packed.xml";
    fx::WriteText(packed, "<FDSNStationXML><Source>" + repeated("<a/>", 500000) + "</Source></FDSNStationXML>");
    Inventory inv;
    Messages msgs;
    EXPECT_FALSE(metadata::ReadStationXml(packed, inv, msgs));
    ASSERT_EQ(msgs.size(), 1U);
    // The count takes in the 500000 packed elements, the Source around them and the root: 500002.
    EXPECT_NE(msgs[0].find("holds 500002 elements in"), std::string::npos) << msgs[0];

    // A latitude of ten thousand characters over several lines.
    samplefiles::XmlChannel ch;
    // The line break after the 4 tests two things at once: the quoted value has to end before it,
    // giving "4...", and the 10000 digits after it must not reach the message.
    ch.lat = "4\n" + std::string(10000, '5');
    const std::string bad = tmp / "long.xml";
    fx::WriteText(bad, samplefiles::StationXmlText({ch}));
    // The message of the packed document has to go first, so that the count of 1 below speaks of
    // this reading alone.
    msgs.clear();
    ASSERT_TRUE(metadata::ReadStationXml(bad, inv, msgs));
    ASSERT_EQ(msgs.size(), 1U);
    EXPECT_NE(msgs[0].find("<Latitude>: \"4...\" is not a number"), std::string::npos) << msgs[0];
    // The limit covers the whole message, path included, so it fails if the long value is quoted
    // in full anywhere in it.
    EXPECT_LT(msgs[0].size(), 200U);
}

// EVEN: the taps given are the first half; ODD: the first half and the middle tap.
TEST(StationXml, FirSymmetryExpanded) {
    fx::TempDir tmp;
    struct Case {
        const char* symmetry;
        std::vector<double> full;
    };
    // From the taps 1, 2, 3, EVEN mirrors all three and gives six. ODD mirrors only 1 and 2, since
    // 3 is the middle tap and stands once, and gives five.
    const Case cases[] = {{"NONE", {1, 2, 3}}, {"EVEN", {1, 2, 3, 3, 2, 1}}, {"ODD", {1, 2, 3, 2, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symmetry);
        samplefiles::XmlChannel ch;
        // The first piece is made a std::string because c.symmetry is a plain pointer, and two
        // character pointers cannot be joined with +.
        ch.response = std::string(
                          "<Response><Stage number=\"1\"><FIR><InputUnits><Name>COUNTS</Name></InputUnits>"
                          "<OutputUnits><Name>COUNTS</Name></OutputUnits><Symmetry>") +
                      c.symmetry +
                      "</Symmetry><NumeratorCoefficient i=\"0\">1</NumeratorCoefficient>"
                      "<NumeratorCoefficient i=\"1\">2</NumeratorCoefficient>"
                      "<NumeratorCoefficient i=\"2\">3</NumeratorCoefficient></FIR></Stage>"
                      "<Stage number=\"2\"><ResponseList/></Stage></Response>";
        const std::string path = tmp / "fir.xml";
        fx::WriteText(path, samplefiles::StationXmlText({ch}));
        Inventory inv;
        Messages msgs;
        ASSERT_TRUE(metadata::ReadStationXml(path, inv, msgs)) << Joined(msgs);
        const metadata::Response& r = inv.networks[0].stations[0].channels[0].response;
        EXPECT_EQ(r.stages.at(0).cf.numerator, c.full);
        // The ResponseList stage keeps its place as an Unsupported one instead of vanishing, and
        // that one stage is enough to mark the whole response.
        EXPECT_EQ(r.stages.at(1).kind, metadata::Stage::Kind::Unsupported);
        EXPECT_TRUE(r.HasUnsupported());
    }
}

TEST(QuakeMl, RealCatalogues) {
    const std::string iris = QUARVEL_REAL_DATA "/xml/iris_events.quakeml.xml";
    const std::string neries = QUARVEL_REAL_DATA "/xml/neries_events.quakeml.xml";
    if (!fx::Exists(iris)) GTEST_SKIP() << "real data not present: " << iris;
    std::vector<metadata::CatalogEvent> ev;
    Messages msgs;
    int passed = 0;
    ASSERT_TRUE(metadata::IsQuakeMl(iris));
    ASSERT_TRUE(metadata::ReadQuakeMl(iris, ev, msgs, passed)) << Joined(msgs);
    ASSERT_EQ(ev.size(), 2U);
    EXPECT_EQ(FormatIsoTime(ev[0].origin), "2011-03-11T05:46:24.120000");
    EXPECT_DOUBLE_EQ(ev[0].latitude, 38.297);
    EXPECT_DOUBLE_EQ(ev[0].depthKm, 0.029);  // the service wrote kilometres where QuakeML means metres
    EXPECT_DOUBLE_EQ(ev[0].magnitude.value(), 9.1);
    EXPECT_EQ(ev[0].magnitudeType, "MW");
    EXPECT_EQ(ev[0].region, "NEAR EAST COAST OF HONSHU, JAPAN");
    EXPECT_EQ(ev[1].region, "SULU SEA");

    // Emptied so that the count of 3 and the index 0 refer to the second catalogue only.
    ev.clear();
    ASSERT_TRUE(metadata::ReadQuakeMl(neries, ev, msgs, passed)) << Joined(msgs);
    ASSERT_EQ(ev.size(), 3U);
    EXPECT_EQ(FormatIsoTime(ev[0].origin), "2012-04-04T14:21:42.300000");  // "+00:00"
    EXPECT_DOUBLE_EQ(ev[0].depthKm, 1.0);
    EXPECT_DOUBLE_EQ(ev[0].magnitude.value(), 4.4);
    EXPECT_EQ(ev[0].region, "KYRGYZSTAN");
    EXPECT_EQ(passed, 0);
}

// Preferred origin and magnitude by their IDs, "region name" before Flinn-Engdahl, events
// without an origin or a time counted, an absurd value named.
TEST(QuakeMl, PreferredPartsAndPassedOver) {
    fx::TempDir tmp;
    const std::string path = tmp / "cat.xml";
    // The text begins right after the opening bracket: an XML declaration has to be the very first
    // thing in a document. The line number expected below also counts from here, so adding or
    // removing a line above event e4 changes it.
    fx::WriteText(path, R"(<?xml version="1.0"?>
<q:quakeml xmlns:q="http://quakeml.org/xmlns/quakeml/1.2" xmlns="http://quakeml.org/xmlns/bed/1.2">
 <eventParameters publicID="smi:x">
  <event publicID="smi:e1">
   <preferredOriginID>smi:o2</preferredOriginID><preferredMagnitudeID>smi:m2</preferredMagnitudeID>
   <description><type>Flinn-Engdahl region</type><text>FE</text></description>
   <description><type>region name</type><text>Named</text></description>
   <origin publicID="smi:o1"><time><value>2020-01-01T00:00:00Z</value></time>
    <latitude><value>1</value></latitude><longitude><value>2</value></longitude></origin>
   <origin publicID="smi:o2"><time><value>2020-01-02T03:04:05.5Z</value></time>
    <latitude><value>10</value></latitude><longitude><value>20</value></longitude>
    <depth><value>35000</value></depth></origin>
   <magnitude publicID="smi:m1"><mag><value>5.0</value></mag></magnitude>
   <magnitude publicID="smi:m2"><mag><value>6.5</value></mag><type>Mw</type></magnitude>
  </event>
  <event publicID="smi:e2"><description><text>no origin</text></description></event>
  <event publicID="smi:e3"><origin publicID="smi:o3"><latitude><value>1</value></latitude></origin></event>
  <event publicID="smi:e4"><origin publicID="smi:o4"><time><value>2020-01-01T00:00:00Z</value></time>
    <latitude><value>91</value></latitude><longitude><value>2</value></longitude></origin></event>
 </eventParameters>
</q:quakeml>
)");
    std::vector<metadata::CatalogEvent> ev;
    Messages msgs;
    int passed = 0;
    ASSERT_TRUE(metadata::ReadQuakeMl(path, ev, msgs, passed));
    ASSERT_EQ(ev.size(), 1U);
    // The time, latitude, depth and magnitude all come from the preferred parts, which stand
    // second. Taking the first ones would give 2020-01-01, latitude 1 and magnitude 5.0. The depth
    // goes from 35000 m to 35 km.
    EXPECT_EQ(FormatIsoTime(ev[0].origin), "2020-01-02T03:04:05.500000");
    EXPECT_DOUBLE_EQ(ev[0].latitude, 10.0);
    EXPECT_DOUBLE_EQ(ev[0].depthKm, 35.0);
    EXPECT_DOUBLE_EQ(ev[0].magnitude.value(), 6.5);
    EXPECT_EQ(ev[0].region, "Named");
    // The three are e2 without an origin, e3 whose origin has no time, and e4 with a latitude of
    // 91. Only e4 also gets a message; the other two are just counted.
    EXPECT_EQ(passed, 3);
    ASSERT_EQ(msgs.size(), 1U) << Joined(msgs);
    EXPECT_NE(msgs[0].find(path + ": line 19: <value>: the latitude is missing or out of range; event smi:e4"),
              std::string::npos)
        << msgs[0];
}

TEST(IsoTime, FormsAndDatesThatDoNotExist) {
    struct Case {
        const char* text;
        const char* utc;  // null: refused
    };
    // The offset is taken away to reach UTC: 14:21:42 at -02:30 is 16:51:42. A space may stand for
    // the T, and a date alone means midnight. Refused are 29 February outside a leap year, hour
    // 24, month 13, a point without digits, and text after the time.
    const Case cases[] = {
        {"2012-04-04T14:21:42.3+00:00", "2012-04-04T14:21:42.300000"},
        {"2012-04-04T14:21:42-02:30", "2012-04-04T16:51:42.000000"},
        {"2012-04-04 14:21:42Z", "2012-04-04T14:21:42.000000"},
        {"2012-04-04", "2012-04-04T00:00:00.000000"},
        {"2024-02-29T00:00:00", "2024-02-29T00:00:00.000000"},
        {"2023-02-29T00:00:00", nullptr},
        {"2012-04-04T24:00:00", nullptr},
        {"2012-13-01T00:00:00", nullptr},
        {"2012-04-04T14:21:42.", nullptr},
        {"2012-04-04T14:21:42junk", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<CUserTime> t = ParseIsoTime(c.text);
        // Checks both ways, a form wrongly refused and one wrongly accepted. Past this line a time
        // that is set also means that c.utc is not null, which the comparison below needs.
        ASSERT_EQ(t.has_value(), c.utc != nullptr);
        if (t) {
            EXPECT_EQ(FormatIsoTime(*t), c.utc);
        }
    }
}

}  // namespace

namespace {

// Metadata that looks wrong is named and read as far as it goes: a StationXML version or
// namespace that is not the format's; a QuakeML catalogue whose depths look like kilometres.
TEST(Metadata, WhatLooksWrongIsNamed) {
    fx::TempDir tmp;
    const std::string doc = samplefiles::StationXmlText({samplefiles::XmlChannel{}});
    struct Case {
        std::string from, to;
        const char* said;  // null: nothing said
    };
    // The first case replaces the text by itself and so is the control: the unchanged document
    // must give no message.
    const Case cases[] = {
        {"schemaVersion=\"1.1\"", "schemaVersion=\"1.1\"", nullptr},
        {"schemaVersion=\"1.1\"", "schemaVersion=\"2.0\"", "its schemaVersion \"2.0\" is not 1.0 to 1.2"},
        {"http://www.fdsn.org/xml/station/1", "http://example.org/other",
         "its namespace \"http://example.org/other\" is not StationXML's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = doc;
        // If the writer no longer produced the text looked for, find would return npos and replace
        // would throw, so the case fails instead of passing on an unchanged document.
        text.replace(text.find(c.from), c.from.size(), c.to);
        const std::string path = tmp / "v.xml";
        fx::WriteText(path, text);
        Inventory inv;
        Messages msgs;
        ASSERT_TRUE(metadata::ReadStationXml(path, inv, msgs));
        EXPECT_EQ(inv.networks.at(0).stations.at(0).channels.size(), 1U);  // read as far as it goes
        if (c.said == nullptr) {
            EXPECT_TRUE(msgs.empty()) << Joined(msgs);
        } else {
            ASSERT_EQ(msgs.size(), 1U) << Joined(msgs);
            EXPECT_NE(msgs[0].find(c.said), std::string::npos) << msgs[0];
        }
    }

    // Depths of 10 to 35 "metres" for quakes of magnitude 6 and 7: one warning. Depths in
    // metres as they should be: none. Two great quakes at 30 and 10 "metres" suffice.
    const std::string twoGreat =
        "<?xml version=\"1.0\"?>\n<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
        "xmlns=\"http://quakeml.org/xmlns/bed/1.2\"><eventParameters publicID=\"smi:x\">"
        "<event publicID=\"smi:a\"><origin publicID=\"smi:oa\"><time><value>2020-01-01T00:00:00Z</value></time>"
        "<latitude><value>1</value></latitude><longitude><value>2</value></longitude><depth><value>30</value>"
        "</depth></origin><magnitude publicID=\"smi:ma\"><mag><value>9</value></mag></magnitude></event>"
        "<event publicID=\"smi:b\"><origin publicID=\"smi:ob\"><time><value>2020-02-01T00:00:00Z</value></time>"
        "<latitude><value>1</value></latitude><longitude><value>2</value></longitude><depth><value>10</value>"
        "</depth></origin><magnitude publicID=\"smi:mb\"><mag><value>9.1</value></mag></magnitude></event>"
        "</eventParameters></q:quakeml>\n";
    fx::WriteText(tmp / "great.xml", twoGreat);
    {
        std::vector<metadata::CatalogEvent> ev;
        Messages msgs;
        int passed = 0;
        ASSERT_TRUE(metadata::ReadQuakeMl(tmp / "great.xml", ev, msgs, passed));
        ASSERT_EQ(msgs.size(), 1U);
        // Read as metres, 30 and 10 are 0.03 and 0.01 km, both under 1 km, and both magnitudes, 9
        // and 9.1, are above 5.5. Two events are thus enough for the warning.
        EXPECT_NE(msgs[0].find("every one of its 2 depths is under 1 km, while 2 of its events are of magnitude 5.5"),
                  std::string::npos)
            << msgs[0];
    }
    for (const bool km : {true, false}) {
        std::string q =
            "<?xml version=\"1.0\"?>\n<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
            "xmlns=\"http://quakeml.org/xmlns/bed/1.2\"><eventParameters publicID=\"smi:x\">\n";
        // With km set the depths are 10, 18, 26 and 34, otherwise 10000 to 10024, and the
        // magnitudes run from 4 to 7, so exactly two of them reach 5.5. The day is written as "0"
        // and one digit, which allows at most nine events.
        for (int i = 0; i < 4; ++i)
            q += Format(
                "<event publicID=\"smi:e%d\"><origin publicID=\"smi:o%d\"><time><value>2020-01-0%dT00:00:00Z"
                "</value></time><latitude><value>1</value></latitude><longitude><value>2</value></longitude>"
                "<depth><value>%d</value></depth></origin><magnitude publicID=\"smi:m%d\"><mag><value>%d"
                "</value></mag></magnitude></event>\n",
                i, i, i + 1, (km ? 10 : 10000) + 8 * i, i, 4 + i);
        q += "</eventParameters></q:quakeml>\n";
        const std::string path = tmp / "km.xml";
        fx::WriteText(path, q);
        std::vector<metadata::CatalogEvent> ev;
        Messages msgs;
        int passed = 0;
        ASSERT_TRUE(metadata::ReadQuakeMl(path, ev, msgs, passed));
        // The warning leaves out no event: all four are returned whether or not the depths look
        // wrong.
        EXPECT_EQ(ev.size(), 4U);
        // In the second round the same magnitudes come with depths of about 10 km, so it is the
        // depths that decide whether there is a warning.
        EXPECT_EQ(msgs.size(), km ? 1U : 0U) << Joined(msgs);
        if (km) {
            EXPECT_NE(msgs[0].find("every one of its 4 depths is under 1 km, while 2 of its events are of magnitude "
                                   "5.5 or more: were the depths written in kilometres?"),
                      std::string::npos)
                << msgs[0];
        }
    }
}

}  // namespace
