// The SAC header (version 6): 632 bytes, 70 floats, 40 integers, 192 text bytes.
#pragma once

#include <cstddef>
#include "base/Undefined.h"
#include <cstdint>
#include <string>
#include <string_view>

//  bytes    words   content
//  0-279    0-69    70 floats
//  280-339  70-84   15 integers
//  340-419  85-104  20 enumerated values
//  420-439  105-109 5 logical values
//  440-631  -       KSTNM (8), KEVNM (16), 21 text fields of 8
struct SacHeader {
    float f[70];
    std::int32_t i[40];
    char k[192];
};
static_assert(sizeof(SacHeader) == 632, "SAC header must be 632 bytes");

namespace sac {

inline constexpr std::size_t kHeaderBytes = 632;
inline constexpr float kUndef = kUndefined;
inline constexpr std::int32_t kUndefInt = kUndefinedInt;

// Float words (index into f).
enum FloatWord : int {
    DELTA = 0,
    DEPMIN = 1,
    DEPMAX = 2,
    SCALE = 3,
    B = 5,
    E = 6,
    O = 7,
    A = 8,
    T0 = 10,
    T9 = 19,
    STLA = 31,
    STLO = 32,
    STEL = 33,
    STDP = 34,
    EVLA = 35,
    EVLO = 36,
    EVDP = 38,
    DIST = 50,
    AZ = 51,
    BAZ = 52,
    GCARC = 53,
    USER0 = 40,  // USER0..USER9 follow
    DEPMEN = 56,
    CMPAZ = 57,
    CMPINC = 58,
};
inline constexpr int USER(int n) { return USER0 + n; }

// Integer, enumerated and logical words (index into i; header word = 70 + index).
enum IntWord : int {
    NZYEAR = 0,
    NZJDAY = 1,
    NZHOUR = 2,
    NZMIN = 3,
    NZSEC = 4,
    NZMSEC = 5,
    NVHDR = 6,
    NORID = 7,
    NEVID = 8,
    NPTS = 9,
    IFTYPE = 15,
    IDEP = 16,
    IZTYPE = 17,
    LEVEN = 35,
    LPSPOL = 36,
    LOVROK = 37,
    LCALDA = 38,
    LUNUSED = 39,
};

// IDEP's values for ground motion.
inline constexpr std::int32_t IDISP = 6;
inline constexpr std::int32_t IVEL = 7;
inline constexpr std::int32_t IACC = 8;
// Text fields: offset into k (header byte − 440) and width.
struct TextField {
    std::size_t offset;
    std::size_t width;
};
inline constexpr TextField KSTNM{0, 8};
inline constexpr TextField KEVNM{8, 16};
inline constexpr TextField KHOLE{24, 8};
inline constexpr TextField KA{40, 8};
inline constexpr TextField KT0{48, 8};  // KT0..KT9 follow every 8 bytes
inline constexpr TextField KUSER0{136, 8};
inline constexpr TextField KUSER1{144, 8};
inline constexpr TextField KUSER2{152, 8};
inline constexpr TextField KCMPNM{160, 8};
inline constexpr TextField KNETWK{168, 8};

inline constexpr TextField KT(int n) { return TextField{KT0.offset + 8 * static_cast<std::size_t>(n), 8}; }

static_assert(440 + KUSER0.offset == 576 && 440 + KCMPNM.offset == 600 && 440 + KNETWK.offset == 608 &&
              440 + KA.offset == 480);
static_assert(4 * (70 + NPTS) == 316 && 4 * (70 + IFTYPE) == 340 && 4 * (70 + LEVEN) == 420);

}  // namespace sac

// The interval a float DELTA word states, as the shortest decimal that the float holds
// (0.01 and not 0.00999999977648): sample times computed from it stay on the decimal grid.
double WideDelta(float delta);

// Every word undefined.
extern const SacHeader sac_null;
// The header a new trace starts with.
SacHeader SacFreshHeader();

// The one reading of a SAC header's form, for every reader of SAC files (the cutter's CSac,
// processing's SacTrace, the pictures).
namespace sac {
// The byte order of a header as read from a file, told by IFTYPE (1 to 5 in host order, or in
// the other one); Unknown when neither holds.
enum class Order { Host, Swapped, Unknown };
Order OrderOf(const SacHeader& raw);
// Turns the 70 floats and 40 integers to the other byte order (the texts stay).
void SwapWords(SacHeader& h);
// Why a header (in host order) can not describe a file of fileSize bytes: a negative NPTS or
// more samples than the file holds, B or E not numbers, a non-positive DELTA, reference time
// words out of range. Empty when it can.
std::string HeaderProblem(const SacHeader& h, std::int64_t fileSize);
// A text word without its trailing blanks and NULs; empty where it is undefined ("-12345").
std::string TextOf(const SacHeader& h, TextField f);
// Writes a text word: the text cut to the word's width and padded with blanks; an empty text
// makes it undefined.
void SetTextOf(SacHeader& h, TextField f, std::string_view text);
// The same into `width` bytes at `word` (the one writer of text words).
void WriteTextWord(char* word, std::size_t width, std::string_view text);
// The word's bytes as the header holds them (for a message that quotes another program's text).
std::string RawText(const SacHeader& h, TextField f);
// Whether the header says its samples were processed after they were cut: steps marked in
// KUSER1, a response removed (IDEP a ground motion), a rotation marked in KUSER0. Appending
// archive counts to such samples would mix two kinds of sample in one trace.
bool CarriesHistory(const SacHeader& h);
}  // namespace sac
