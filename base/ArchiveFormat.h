// The archive formats by the numbers of the dialogue's menu (and of CData::nFormat).
#pragma once

namespace formats {

inline constexpr int kSegy = 1;    // PASSCAL SEG-Y day directories
inline constexpr int kSac = 2;     // SAC, one folder
inline constexpr int kSacKel = 3;  // SAC in year and day folders
inline constexpr int kSacGse = 4;  // SAC named by station and hour
inline constexpr int kMSeed = 5;   // mini-SEED day directories, through ms2sac
inline constexpr int kSds = 6;     // SDS day files

}  // namespace formats
