// Small file, text and console utilities shared by the whole program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

class ChildProcess;

// Texts and paths live in buffers of this size: at most 255 characters and the terminator.
inline constexpr std::size_t kTextSize = 256;
inline constexpr std::size_t kMaxText = kTextSize - 1;

// The run log "slice.log", or null when no log is open.
extern FILE* fpLog;

int isDir(char* path);            // buffer of kTextSize characters
int isDir(std::string& path);     // same rule on a string
int CreateDir(const char* path);  // 0 created, -1 failure
int copyfile(const char* src, const char* dst);
// copyfile's work up to the copy program's start: the caller waits for it and sets the mode
// of dst, so that several copies run at once.
ChildProcess StartCopy(const char* src, const char* dst);
int sizeofFile(const char* path);
char* trim(char* text);
void trim(std::string& text);
// The text without white space at either end; empty when it holds nothing else (where
// trim, as the dialogue needs it, leaves such a text as it is).
std::string Stripped(std::string_view text);
// The text with every control character (a line feed, a tab, a carriage return, DEL, ...)
// replaced by a blank: what comes from a document into a one-line field stays one line.
std::string Blanked(std::string_view text);
// A finite real number that is the whole text, white space aside: false for anything else.
bool ParseReal(std::string_view text, double& out);
int getTokens(const char* text, char ch);
int Sun2PC(char* buf, int count, int width);
void ShowErrWarn(const char* text);
// Where ShowErrWarn writes besides the log: standard output unless told (a program whose
// standard output is its result sends the messages to standard error).
void SetMessageConsole(FILE* console);
void ShowErrWarn(const std::string& text);

// printf-style formatting into a string, for the messages of the event loop.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The one bounded copy into a fixed text buffer: refuses (returns false and leaves an
// empty text) when the text does not fit.
bool CopyText(char* dst, std::size_t cap, std::string_view src);
template <std::size_t N> bool CopyText(char (&dst)[N], std::string_view src) { return CopyText(dst, N, src); }

// Reads one line of at most maxLen characters (line feed consumed, not stored). A longer
// line is consumed whole and flagged. False at the end of the stream.
bool ReadBoundedLine(FILE* in, std::string& out, std::size_t maxLen, bool& tooLong);

// Reads one answer line from the console. An answer longer than maxLen characters, or a
// console that is closed before any answer, ends the process (status 0) with a message.
std::string ReadAnswer(std::size_t maxLen);
// Same, into a fixed buffer.
void ReadAnswer(char* buf, std::size_t cap, std::size_t maxLen);

// The dialogue's questions that a command-line option can answer.
enum class Question { Station, StationList, Format, Stream, Home, Out, Events, DistRoot, Channels };
// Records an answer given on the command line for a question.
void GiveAnswer(Question q, std::string value);
// The answer given for a question, or null when it is to be asked on the console.
const std::string* GivenAnswer(Question q);
// The answer to a question: the one given on the command line, judged as a console answer
// (echoed after the prompt), else one read from the console.
std::string ReadAnswer(Question q, std::size_t maxLen);
void ReadAnswer(Question q, char* buf, std::size_t cap, std::size_t maxLen);
// Judges a given text as a console answer of at most maxLen characters and echoes it.
std::string TakeGivenAnswer(const std::string& text, std::size_t maxLen);

// Ends the process with the status after running the registered clean-ups.
[[noreturn]] void FatalExit(int status);
// Clean-ups that must run also when the dialogue ends the process (the scratch directory).
int RegisterCleanup(std::function<void()> fn);
void UnregisterCleanup(int id);
