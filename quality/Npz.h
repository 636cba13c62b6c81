// numpy's .npz files: a zip archive (written by libzip) of .npy arrays, as np.savez_compressed
// writes them and np.load(allow_pickle=False) reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace npz {

// One array in .npy form (format 1.0, little-endian), its name in the archive without ".npy".
struct Array {
    std::string name;
    std::string descr;               // numpy's type text: "<f8", "<f4", "<i8", "|b1", "<U15"
    std::vector<std::size_t> shape;  // empty for a scalar
    std::string data;                // the values' bytes in C order
};

Array Float64(const std::string& name, const std::vector<double>& values, std::vector<std::size_t> shape = {});
Array Float64(const std::string& name, double value);
Array Float32(const std::string& name, const std::vector<float>& values, std::vector<std::size_t> shape);
Array Int64(const std::string& name, const std::vector<std::int64_t>& values, std::vector<std::size_t> shape);
Array Int64(const std::string& name, std::int64_t value);
Array Bool(const std::string& name, bool value);
// A Python str as numpy stores it: UCS-4, as many characters as the text has (at least one).
Array Text(const std::string& name, const std::string& value);

// The array's bytes as a .npy file.
std::string NpyBytes(const Array& a);

// Writes the arrays into `path`, each compressed by deflate, through a temporary file renamed
// into place when complete. False with the reason.
bool Write(const std::string& path, const std::vector<Array>& arrays, std::string& why);

}  // namespace npz
