/*
 * Turns SAC headers into traces and back, with the processing history held in KUSER1, KUSER0, IDEP
 * and USER6 to USER9. Reading runs from Decode through HistoryOf to Letters, which refuses a
 * KUSER1 it can not take as step marks. Writing runs through Encode, which decodes the old header
 * first, leaves a word alone where its value did not change, and passes new steps one by one to
 * Mark. Encode and Mark work on a copy and assign it last, so a refusal leaves the caller's header
 * as it was and gives the reason in why.
 */
#include "sources/SacCodec.h"

#include "base/ByteOrder.h"
#include "sources/SacHistory.h"
#include "sources/SacTrace.h"
#include "base/mystd.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace sac {

namespace {

// The product's own marks in KUSER1 begin with kOwn; the letters follow in the steps' order.
constexpr std::string_view kOwn = "QV";
// The position of a letter here decides the order checks in Letters and AddLetter; both count the
// first two letters as one place, so a new letter has to go where its step runs.
constexpr std::string_view kLetters = "mltfs";
constexpr std::string_view kRotated = "rotated";
constexpr int kMag = 39;  // MAG

bool Defined(float v) { return v != kUndef; }
std::optional<double> Word(float v) {
    return Defined(v) ? std::optional<double>(static_cast<double>(v)) : std::nullopt;
}
// The inverse of Word: an empty value becomes kUndef, so clearing a field in a trace clears its
// header word.
float WordOf(const std::optional<double>& v) { return v ? static_cast<float>(*v) : kUndef; }

// The letters of the steps done, or nothing where KUSER1 holds text of another program.
std::optional<std::string> Letters(const SacHeader& h) {
    const std::string s = TextOf(h, KUSER1);
    if (s.empty()) return std::string();
    const bool own = s.compare(0, kOwn.size(), kOwn) == 0;
    // Text without the kOwn prefix is tried as bare letters; it must then also pass the value
    // checks further down.
    const std::string letters = own ? s.substr(kOwn.size()) : s;
    // Letters of steps, each once, in the order the steps run (m and l share the first place).
    int last = -1;
    for (const char c : letters) {
        const auto at = kLetters.find(c);
        // Places are m and l 0, t 1, f 2, s 3, and -1 for an unknown letter. With last starting at
        // -1, one comparison refuses unknown, repeated and misordered letters: "mts" gives 0, 1, 3
        // and passes, while "ml" gives 0, 0 and "ft" gives 2, 1, and both are refused.
        const int place = at == std::string_view::npos ? -1 : at <= 1 ? 0 : static_cast<int>(at) - 1;
        if (place <= last) return std::nullopt;
        last = place;
    }
    if (own) return letters;
    // An earlier version's marks: each step's words hold what the step writes.
    const bool taper = letters.find('t') != std::string::npos;
    const bool filter = letters.find('f') != std::string::npos;
    const float u6 = h.f[USER(6)], u9 = h.f[USER(9)];
    // An unset USER6 is negative and fails here too, so a bare 't' with no taper fraction beside
    // it counts as foreign text.
    if (taper && !(u6 > 0.0F && u6 <= 0.5F)) return std::nullopt;
    // USER9 holds a whole number of corners whose sign carries the zero-phase flag, hence the test
    // on the absolute value: -4 passes, 2.5 and an unset word do not.
    if (filter && !(std::fabs(u9) >= 1.0F && std::fabs(u9) <= 20.0F && u9 == std::round(u9))) return std::nullopt;
    return letters;
}

// Appends one step's letter to KUSER1, or explains in why the reason it can not. The text is
// always written back with the kOwn prefix, so bare letters that Letters accepted turn into
// prefixed ones.
bool AddLetter(SacHeader& h, char letter, std::string& why) {
    const std::optional<std::string> letters = Letters(h);
    if (!letters) {
        why = "its KUSER1 holds text of another program";
        return false;
    }
    const auto place = [](char c) {
        const auto at = kLetters.find(c);
        return at <= 1 ? 0 : static_cast<int>(at) - 1;
    };
    // Comparing with the last letter is enough, since Letters has already proved the rest to be in
    // rising order. After "mt" an 'f' may follow (1 before 2), but a second 't' or an 'l' may not.
    if (!letters->empty() && place(letters->back()) >= place(letter)) {
        why = Format("its KUSER1 marks \"%s\", which the step '%c' can not follow", letters->c_str(), letter);
        return false;
    }
    SetTextOf(h, KUSER1, std::string(kOwn) + *letters + letter);
    return true;
}

trace::Quantity QuantityOf(std::int32_t idep) {
    switch (idep) {
        case IDISP:
            return trace::Quantity::Displacement;
        case IVEL:
            return trace::Quantity::Velocity;
        case IACC:
            return trace::Quantity::Acceleration;
        default:
            return trace::Quantity::Counts;
    }
}

// Counts would come out as "ACC", so a caller has to rule it out first, as HistoryOf does.
const char* OutputOf(trace::Quantity q) {
    return q == trace::Quantity::Displacement ? "DISP" : q == trace::Quantity::Velocity ? "VEL" : "ACC";
}

CUserTime ReferenceOf(const SacHeader& h) {
    CUserTime t;
    const std::int32_t* i = h.i;
    // The day of the year is passed as a day of month 1, so this relies on SetTime carrying days
    // past 31 into the later months.
    t.SetTime(i[NZYEAR], 1, i[NZJDAY], i[NZHOUR], i[NZMIN], i[NZSEC], i[NZMSEC]);
    return t;
}

// Year and day alone decide; the hour and smaller words are not looked at. WriteTrace relies on
// this when it unsets just NZYEAR.
bool HasReference(const SacHeader& h) { return h.i[NZYEAR] != kUndefInt && h.i[NZJDAY] != kUndefInt; }

void SetReference(SacHeader& h, const CUserTime& t) {
    int ms = 0;
    const CUserTime w = t.WholeSecond(ms);
    h.i[NZYEAR] = w.tmCal.tm_year;
    h.i[NZJDAY] = w.tmCal.tm_yday;
    h.i[NZHOUR] = w.tmCal.tm_hour;
    h.i[NZMIN] = w.tmCal.tm_min;
    h.i[NZSEC] = w.tmCal.tm_sec;
    h.i[NZMSEC] = ms;
}

std::optional<CUserTime> OriginOfName(const std::string& k) {
    // Sixteen digits are 4 for the year, 3 for the day of the year, 2 each for hour, minute and
    // second, and 3 for milliseconds: "2010058063411530" is day 58 of 2010, 06:34:11.530. The
    // digit test also keeps std::stoi from throwing on other text.
    if (k.size() != 16 || k.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const auto n = [&](std::size_t at, std::size_t len) { return std::stoi(k.substr(at, len)); };
    CUserTime t;
    t.SetTime(n(0, 4), 1, n(4, 3), n(7, 2), n(9, 2), n(11, 2), n(13, 3));
    return t;
}

// Writes a word just where the trace's value differs from what the header decoded to, so an
// untouched word keeps its exact bits.
void Put(float& word, const std::optional<double>& now, const std::optional<double>& was) {
    if (now != was) word = WordOf(now);
}

}  // namespace

SacHeader InFileOrder(const SacHeader& h, bool swapped) {
    SacHeader out = h;
    if (swapped) SwapWords(out);
    return out;
}

void ToFileOrder(std::span<float> samples, bool swapped) {
    // The swap is done in place, so the caller's own samples change.
    if (swapped) byteorder::SwapWords(reinterpret_cast<unsigned char*>(samples.data()), samples.size(), 4);
}

bool WriteHeader(const PendingFile& f, const SacHeader& h, bool swapped) {
    const SacHeader bytes = InFileOrder(h, swapped);
    return f.WriteAt(&bytes, sizeof bytes, 0);
}

// Writes samples starting at sample number first. With swapped set, the span is left in file order
// afterwards and must not be used as numbers again.
bool WriteSamples(const PendingFile& f, std::size_t first, std::span<float> samples, bool swapped) {
    ToFileOrder(samples, swapped);
    return f.WriteAt(samples.data(), samples.size_bytes(), SampleOffset(first));
}

// Rebuilds the steps from the header in a fixed order: detrend, taper, response removal, filter,
// resample, rotate. Response removal has no letter and is read from IDEP, so a header in
// displacement, velocity or acceleration yields that step even with an empty KUSER1.
std::optional<trace::History> HistoryOf(const SacHeader& h, std::string& why) {
    const std::optional<std::string> letters = Letters(h);
    if (!letters) {
        why =
            Format("its KUSER1 holds \"%s\", text of another program, where the steps are marked; it is left as it is",
                   RawText(h, KUSER1).c_str());
        return std::nullopt;
    }
    trace::History out;
    auto has = [&](char c) { return letters->find(c) != std::string::npos; };
    if (has('m') || has('l'))
        out.push_back(
            trace::Step{std::string(trace::steps::kDetrend), {}, {}}.Set("type", has('m') ? "demean" : "linear"));
    if (has('t'))
        out.push_back(
            trace::Step{std::string(trace::steps::kTaper), {}, {}}.Set("fraction", static_cast<double>(h.f[USER(6)])));
    const trace::Quantity q = QuantityOf(h.i[IDEP]);
    if (q != trace::Quantity::Counts)
        out.push_back(trace::Step{std::string(trace::steps::kRemoveResponse), {}, {}}.Set("output", OutputOf(q)));
    if (has('f')) {
        trace::Step f{std::string(trace::steps::kFilter), {}, {}};
        const float lo = h.f[USER(7)], hi = h.f[USER(8)], n = h.f[USER(9)];
        // The unset corner tells the type: no USER7 means lowpass, no USER8 highpass, both set
        // bandpass. Mark writes these words the same way, so the type itself needs no word.
        f.Set("type", !Defined(lo) ? "lowpass" : !Defined(hi) ? "highpass" : "bandpass");
        if (Defined(lo)) f.Set("freqmin", static_cast<double>(lo));
        if (Defined(hi)) f.Set("freqmax", static_cast<double>(hi));
        f.Set("corners", std::fabs(static_cast<double>(n)));
        // Mark stores a zero-phase filter with negated corners: -4 reads back as 4 corners with
        // zerophase "true".
        f.Set("zerophase", n < 0.0F ? "true" : "false");
        out.push_back(std::move(f));
    }
    if (has('s'))
        out.push_back(trace::Step{std::string(trace::steps::kResample), {}, {}}.Set("sampling_rate",
                                                                                    1.0 / WideDelta(h.f[DELTA])));
    if (TextOf(h, KUSER0) == kRotated) {
        // The frame shows in the component: R from the great-circle rotation, L and Q from the
        // ray's; T comes from either.
        trace::Step r{std::string(trace::steps::kRotate), {}, {}};
        const std::string k = TextOf(h, KCMPNM);
        const char c = k.empty() ? 0 : k.back();
        if (c == 'R') r.Set("method", "NE->RT");
        if (c == 'L' || c == 'Q') r.Set("method", "ZNE->LQT");
        out.push_back(std::move(r));
    }
    return out;
}

// Tells whether the USER words a taper or filter needs are still unset; other steps need none and
// pass. Mark calls this before it writes, so a value already there is not overwritten.
bool CanMark(const SacHeader& h, std::string_view step, std::string& why) {
    const auto foreign = [&](int u, const char* where) {
        why = Format("its USER%d holds %g, a value of another program, where the %s is marked; it is left as it is", u,
                     static_cast<double>(h.f[USER(u)]), where);
        return false;
    };
    if (step == trace::steps::kTaper && Defined(h.f[USER(6)])) return foreign(6, "taper");
    if (step == trace::steps::kFilter)
        for (int u = 7; u <= 9; ++u)
            if (Defined(h.f[USER(u)])) return foreign(u, "filter");
    return true;
}

bool Mark(SacHeader& h, const trace::Step& step, std::string& why) {
    namespace st = trace::steps;
    const std::string& name = step.name;
    if (name == st::kCut || name == st::kFill || name == st::kStamp) return true;  // the words themselves say it
    if (name != st::kDetrend && name != st::kRemoveResponse && name != st::kRotate && name != st::kResample &&
        !CanMark(h, name, why))
        return false;
    // Changes go into a copy, because a step may fail after some of its words were set.
    SacHeader out = h;
    if (name == st::kDetrend) {
        if (!AddLetter(out, step.Text("type") == "demean" ? 'm' : 'l', why)) return false;
    } else if (name == st::kTaper) {
        const std::optional<double> fraction = step.Number("fraction");
        if (!fraction || !AddLetter(out, 't', why)) {
            // AddLetter gives its own reason when it refuses, and this text fills in for a missing
            // fraction. It shows only if why was empty on entry; the filter branch below works the
            // same way.
            if (why.empty()) why = "a taper with no fraction can not be marked";
            return false;
        }
        out.f[USER(6)] = static_cast<float>(*fraction);
    } else if (name == st::kFilter) {
        const std::optional<double> corners = step.Number("corners");
        if (!corners || !AddLetter(out, 'f', why)) {
            if (why.empty()) why = "a filter with no corners can not be marked";
            return false;
        }
        out.f[USER(7)] = WordOf(step.Number("freqmin"));
        out.f[USER(8)] = WordOf(step.Number("freqmax"));
        out.f[USER(9)] = static_cast<float>(step.Text("zerophase") == "true" ? -*corners : *corners);
    } else if (name == st::kResample) {
        if (!AddLetter(out, 's', why)) return false;
    } else if (name == st::kRemoveResponse) {
        const std::optional<std::string> o = step.Text("output");
        static constexpr std::int32_t kIdep[] = {IDISP, IVEL, IACC};
        const int k = o == "DISP" ? 0 : o == "VEL" ? 1 : o == "ACC" ? 2 : -1;
        if (k < 0) {
            why = "a response removal to " + o.value_or("nothing") + " can not be marked";
            return false;
        }
        out.i[IDEP] = kIdep[k];
        // SCALE is a factor for the samples as they were; left in place, it would still seem to
        // apply to samples now in the unit IDEP names.
        out.f[SCALE] = kUndef;
    } else if (name == st::kRotate) {
        SetTextOf(out, KUSER0, kRotated);
    } else {
        why = "SAC's header has no words for the step " + name;
        return false;
    }
    h = out;
    return true;
}

// Never refuses a header: unset words become empty values, and a KUSER1 that HistoryOf rejects
// gives an empty history. A caller that must know about the rejection asks HistoryOf itself, as
// Encode does.
trace::Trace Decode(const SacHeader& h) {
    trace::Trace t;
    t.id = {TextOf(h, KNETWK), TextOf(h, KSTNM), TextOf(h, KHOLE), TextOf(h, KCMPNM)};
    const CUserTime ref = ReferenceOf(h);
    // B counts seconds from the reference time, as O and the pick words do.
    t.begin = Defined(h.f[B]) ? ref + static_cast<double>(h.f[B]) : ref;
    t.interval = WideDelta(h.f[DELTA]);
    t.quantity = QuantityOf(h.i[IDEP]);
    trace::Station s{
        Word(h.f[STLA]),
        Word(h.f[STLO]),
        Word(h.f[STEL]),
        Word(h.f[STDP]),
        Word(h.f[CMPAZ]),
        Defined(h.f[CMPINC]) ? std::optional<double>(static_cast<double>(h.f[CMPINC]) - 90.0) : std::nullopt};
    if (s.latitude || s.longitude || s.elevation || s.depth || s.azimuth || s.dip) t.station = s;
    if (Defined(h.f[O]) || Defined(h.f[EVLA])) {
        trace::Event e;
        if (Defined(h.f[O])) e.origin = ref + static_cast<double>(h.f[O]);
        // KEVNM as the cutter writes it (yyyydddhhmmssmmm) holds the origin to the millisecond,
        // which the float O, counted from the reference time, may not.
        if (const std::optional<CUserTime> named = OriginOfName(TextOf(h, KEVNM));
            named && e.origin && std::fabs(*named - *e.origin) < 0.001)
            e.origin = named;
        e.latitude = Word(h.f[EVLA]);
        e.longitude = Word(h.f[EVLO]);
        e.depth = Word(h.f[EVDP]);
        e.magnitude = Word(h.f[kMag]);
        t.event = e;
    }
    // Marks are kept relative to the first sample, not to the reference time: with B = 2 and A =
    // 12.5 the mark lies at 10.5 s.
    const double b = Defined(h.f[B]) ? static_cast<double>(h.f[B]) : 0.0;
    // A label "@P" marks an observed pick, any other a predicted phase.
    const auto mark = [&](float word, TextField name) {
        if (!Defined(word)) return;
        const std::string label = TextOf(h, name);
        const bool observed = !label.empty() && label[0] == '@';
        t.marks.push_back({observed ? label.substr(1) : label, static_cast<double>(word) - b, observed});
    };
    t.distanceKm = Word(h.f[DIST]);
    t.azimuth = Word(h.f[AZ]);
    t.backAzimuth = Word(h.f[BAZ]);
    mark(h.f[A], KA);
    for (int i = 0; i < 10; ++i)
        mark(h.f[T0 + i], KT(i));
    std::string ignored;
    t.history = HistoryOf(h, ignored).value_or(trace::History{});
    return t;
}

bool Encode(const trace::Trace& t, SacHeader& h, std::string& why) {
    // The header's present content, against which each field is compared. Without a reference time
    // its begin means nothing, and it is not used in that case.
    const trace::Trace was = Decode(h);
    std::string foreign;
    const std::optional<trace::History> held = HistoryOf(h, foreign);
    if (!held) {
        why = foreign;
        return false;
    }
    // The header's history must be where the trace's begins: a trace never loses a step, and
    // SAC's words say no order but the steps' own.
    const std::size_t n = held->size();
    std::size_t k = 0;
    std::vector<const trace::Step*> added;
    for (const trace::Step& step : t.history) {
        // Steps are matched by name and order alone, not by their parameters. If the header holds
        // detrend and taper and the trace has detrend, cut, taper, filter, the cut is skipped and
        // just the filter is added; with the filter before the taper the header is refused.
        if (k < n && step.name == (*held)[k].name) {
            ++k;
        } else if (step.name == trace::steps::kCut || step.name == trace::steps::kFill ||
                   step.name == trace::steps::kStamp) {
            continue;
        } else if (k < n) {
            why = "the step " + step.name + " comes before the header's " + (*held)[k].name +
                  ", and SAC's words can not say so";
            return false;
        } else {
            added.push_back(&step);
        }
    }
    if (k < n) {
        why = "its header holds the step " + (*held)[k].name + ", which the trace's history lacks";
        return false;
    }
    SacHeader out = h;
    const auto text = [&](TextField f, const std::string& now, const std::string& before) {
        if (now != before) SetTextOf(out, f, now);
    };
    text(KNETWK, t.id.network, was.id.network);
    text(KSTNM, t.id.station, was.id.station);
    text(KHOLE, t.id.location, was.id.location);
    text(KCMPNM, t.id.channel, was.id.channel);
    if (t.interval != was.interval) out.f[DELTA] = static_cast<float>(t.interval);
    if (!HasReference(out)) {
        // The reference time is what the words can say: the first sample's time cut to the
        // millisecond; B holds the rest in whole microseconds, so the first sample stays exact.
        int ms = 0;
        CUserTime ref = t.begin.WholeSecond(ms);
        // For a first sample at 12:00:00.123456, ms is 123, the reference becomes 12:00:00.123 and
        // B 0.000456.
        ref = ref + ms * 0.001;
        SetReference(out, ref);
        const float b = static_cast<float>(std::round((t.begin - ref) * 1e6) / 1e6);
        // The comparison also holds for negative zero, which is stored as plain zero.
        out.f[B] = b == 0.0F ? 0.0F : b;
    } else if (!(t.begin == was.begin)) {
        // The reference time stays and B alone moves, so the origin and pick words that count from
        // it keep their meaning.
        out.f[B] = static_cast<float>(t.begin - ReferenceOf(out));
    }
    // A missing station is compared as one with all fields empty, so removing it from the trace
    // clears the words the header had. The event is treated likewise.
    const trace::Station none{};
    const trace::Station& s = t.station ? *t.station : none;
    const trace::Station& s0 = was.station ? *was.station : none;
    Put(out.f[STLA], s.latitude, s0.latitude);
    Put(out.f[STLO], s.longitude, s0.longitude);
    Put(out.f[STEL], s.elevation, s0.elevation);
    Put(out.f[STDP], s.depth, s0.depth);
    Put(out.f[CMPAZ], s.azimuth, s0.azimuth);
    // CMPINC is measured from the vertical and dip from the horizontal, so a dip of -90 is stored
    // as 0 and a dip of 0 as 90.
    if (s.dip != s0.dip) out.f[CMPINC] = s.dip ? static_cast<float>(*s.dip + 90.0) : kUndef;
    const trace::Event noEvent{};
    const trace::Event& e = t.event ? *t.event : noEvent;
    const trace::Event& e0 = was.event ? *was.event : noEvent;
    // Both sides are read just when both hold an origin. The offset is taken from the copy's
    // reference time, so this has to come after the reference is set above.
    if (e.origin.has_value() != e0.origin.has_value() || (e.origin && !(*e.origin == *e0.origin)))
        out.f[O] = e.origin ? static_cast<float>(*e.origin - ReferenceOf(out)) : kUndef;
    Put(out.f[EVLA], e.latitude, e0.latitude);
    Put(out.f[EVLO], e.longitude, e0.longitude);
    Put(out.f[EVDP], e.depth, e0.depth);
    Put(out.f[kMag], e.magnitude, e0.magnitude);
    Put(out.f[DIST], t.distanceKm, was.distanceKm);
    Put(out.f[AZ], t.azimuth, was.azimuth);
    Put(out.f[BAZ], t.backAzimuth, was.backAzimuth);
    // The steps after those the header holds, each into its words.
    for (const trace::Step* step : added)
        if (!Mark(out, *step, why)) return false;
    h = out;
    return true;
}

std::optional<trace::Trace> ReadTrace(const std::string& path, std::string& why) {
    std::optional<SacTrace> sac = SacTrace::Read(path, why, true);
    if (!sac) return std::nullopt;
    trace::Trace t = Decode(sac->head);
    // The steps read from the header are handed over along with the path, and the result replaces
    // them.
    t.history = RecordedHistory(path, t.history);
    t.samples = std::move(sac->data);
    return t;
}

bool WriteTrace(const trace::Trace& t, const std::string& path, std::string& why) {
    SacTrace out;
    out.head = SacFreshHeader();
    // With the year unset HasReference is false, which sends Encode into the branch that derives
    // the reference and B from t.begin.
    out.head.i[NZYEAR] = kUndefInt;  // the reference time is the first sample's
    if (!Encode(t, out.head, why)) return false;
    out.data = t.samples;
    // Needs the samples in place, so it runs after they are copied and before the file is written.
    out.UpdateFromSamples();
    return out.Write(path, why);
}

}  // namespace sac
