// The HDF5 C library's handles as owners (each closed once, when it goes), and the few writes
// the ASDF and training-set writers share.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <span>
#include <string>

namespace outputs::h5 {

// One HDF5 identifier with the function that closes it.
class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Handle() { Reset(); }
    Handle(Handle&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = H5I_INVALID_HID; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            Reset();
            id_ = o.id_;
            close_ = o.close_;
            o.id_ = H5I_INVALID_HID;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }
    void Reset() {
        if (id_ >= 0 && close_ != nullptr) close_(id_);
        id_ = H5I_INVALID_HID;
    }

private:
    hid_t id_ = H5I_INVALID_HID;
    herr_t (*close_)(hid_t) = nullptr;
};

// Turns the library's own printing of errors off: failures are reported by the writers.
void Quiet();
// Opens a file to add to, or creates it; an invalid handle when neither can be done.
Handle OpenOrCreate(const std::string& path);
// Whether a link of that name exists under `at` (the path's parts one by one).
bool Exists(hid_t at, const std::string& path);
// Opens a group, or creates it.
Handle Group(hid_t at, const std::string& name);
// A scalar string attribute (fixed length, null-padded ASCII); an existing one is kept.
bool StringAttribute(hid_t at, const char* name, const std::string& value);
// A scalar attribute of a number; an existing one is kept.
bool Int64Attribute(hid_t at, const char* name, std::int64_t value);
bool DoubleAttribute(hid_t at, const char* name, double value);
// A one-dimensional data set of bytes (a document), growable as the ASDF definition asks.
bool Bytes(hid_t at, const std::string& name, const std::string& bytes);
// A one-dimensional growable data set of samples of `type` (H5T_STD_I32LE, H5T_IEEE_F32LE, ...)
// from `memory` values of `memType`, compressed with gzip at `gzip` (shuffled, checksummed)
// when it is 0 to 9; the data set's handle.
Handle Samples(hid_t at, const std::string& name, hid_t type, hid_t memType, const void* data, std::size_t n, int gzip);

}  // namespace outputs::h5
