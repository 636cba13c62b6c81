// Which way a trace's component points, read by the rule of whatever named it. The cutter
// names its traces by the archive's component character (1, 4, v and z vertical; 2, 5 and n
// north; 3, 6 and e east); a SEED channel code ends in its orientation code, where Z, N and E
// are vertical, north and east and 1 and 2 the two horizontals of a sensor that is not on
// north and east. The two rules give the digits different meanings: each name is read by the
// rule that made it, and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace component {

// The cutter's rule: 'z', 'n' or 'e', or 0 for a character it does not know.
char FromArchive(char c);

// A SEED orientation code, upper-cased (Z, N, E, 1, 2, 3, and R, T, L, Q of rotated traces).
char FromSeed(char c);

// The slot of a component in a set of three, by its SEED orientation code: 1 for Z, 2 for the
// first horizontal (N or 1), 3 for the second (E or 2), 0 for none of them.
int Slot(char seed);

// The orientation code of a SAC trace: from KCMPNM when it holds the cutter's words
// ("Vertical", "North", "East") or a channel code (its last character, SEED's rule), else from
// the component character of a name ending ".C.sac" (the cutter's rule for its characters,
// any other letter as it is). 0 when neither tells.
char OfTrace(std::string_view kcmpnm, std::string_view fileName);

// The name rule of the traces: NAME.C.sac, C the component character. The character of a path
// whose file name ends so, or 0.
char OfName(std::string_view path);
// The path with the component character `c`: its C replaced, or ".c.sac" added where the name
// has none.
std::string WithComponent(std::string_view path, char c);
// The path without its ".C.sac" (as it is where the name does not end so).
std::string WithoutComponent(std::string_view path);

}  // namespace component
