/*
 * Wraps the HDF5 calls that add groups, attributes and one-dimensional data sets to a file which
 * may already hold some of them. Attributes and byte documents that exist are left as they are and
 * count as success, so writing them again for a further trace does no harm. Identifiers live in
 * Handle objects, which close them on every return path.
 */
#include "outputs/Hdf5.h"

#include <sys/stat.h>

#include <algorithm>

namespace outputs::h5 {

void Quiet() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

Handle OpenOrCreate(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return Handle(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose);
    // Exclusive creation never truncates: if the file appeared since stat, or stat failed for
    // another reason, this fails and the handle is invalid.
    return Handle(H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
}

bool Exists(hid_t at, const std::string& path) {
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = path.find('/', from);
        const std::string part = path.substr(0, slash);
        // H5Lexists reports an error when a parent is missing, so "a/b/c" is tested as "a", "a/b",
        // then "a/b/c". The path is relative to `at`, with no leading slash.
        if (H5Lexists(at, part.c_str(), H5P_DEFAULT) <= 0) return false;
        if (slash == std::string::npos) return true;
        from = slash + 1;
    }
}

Handle Group(hid_t at, const std::string& name) {
    if (H5Lexists(at, name.c_str(), H5P_DEFAULT) > 0) return Handle(H5Gopen2(at, name.c_str(), H5P_DEFAULT), H5Gclose);
    return Handle(H5Gcreate2(at, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
}

namespace {

bool Attribute(hid_t at, const char* name, hid_t type, const void* value) {
    if (H5Aexists(at, name) > 0) return true;
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle a(H5Acreate2(at, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return a && H5Awrite(a.get(), type, value) >= 0;
}

}  // namespace

bool StringAttribute(hid_t at, const char* name, const std::string& value) {
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    // HDF5 refuses a string type of size 0, so an empty value is stored as one null byte, which
    // null padding reads back as empty.
    H5Tset_size(type.get(), std::max<std::size_t>(1, value.size()));
    H5Tset_strpad(type.get(), H5T_STR_NULLPAD);
    H5Tset_cset(type.get(), H5T_CSET_ASCII);
    std::string v = value;
    if (v.empty()) v.push_back('\0');
    return Attribute(at, name, type.get(), v.data());
}

bool Int64Attribute(hid_t at, const char* name, std::int64_t value) {
    if (H5Aexists(at, name) > 0) return true;
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle a(H5Acreate2(at, name, H5T_STD_I64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    // The file's type is fixed as little-endian and the memory's is the machine's own; HDF5
    // converts between them.
    return a && H5Awrite(a.get(), H5T_NATIVE_INT64, &value) >= 0;
}

bool DoubleAttribute(hid_t at, const char* name, double value) {
    if (H5Aexists(at, name) > 0) return true;
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle a(H5Acreate2(at, name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return a && H5Awrite(a.get(), H5T_NATIVE_DOUBLE, &value) >= 0;
}

Handle Samples(hid_t at, const std::string& name, hid_t type, hid_t memType, const void* data, std::size_t n,
               int gzip) {
    const hsize_t dims[1] = {n}, maxdims[1] = {H5S_UNLIMITED};
    Handle space(H5Screate_simple(1, dims, maxdims), H5Sclose);
    Handle props(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    // Growable data sets are chunked: one chunk for a trace up to a million samples.
    const hsize_t chunk[1] = {std::clamp<hsize_t>(n, 1, hsize_t{1} << 20)};
    // An unlimited dimension needs chunks of at least 1: no samples give a chunk of 1, and 3000000
    // samples take three chunks of 1048576.
    H5Pset_chunk(props.get(), 1, chunk);
    if (gzip >= 0) {
        // Filters run in the order they are set: shuffling groups like bytes for deflate, and the
        // checksum covers the compressed result.
        H5Pset_shuffle(props.get());
        H5Pset_deflate(props.get(), static_cast<unsigned>(gzip));
        H5Pset_fletcher32(props.get());
    }
    Handle set(H5Dcreate2(at, name.c_str(), type, space.get(), H5P_DEFAULT, props.get(), H5P_DEFAULT), H5Dclose);
    if (!set) return set;
    if (n > 0 && H5Dwrite(set.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) return Handle();
    return set;
}

bool Bytes(hid_t at, const std::string& name, const std::string& bytes) {
    if (H5Lexists(at, name.c_str(), H5P_DEFAULT) > 0) return true;
    return static_cast<bool>(Samples(at, name, H5T_STD_I8LE, H5T_NATIVE_SCHAR, bytes.data(), bytes.size(), -1));
}

}  // namespace outputs::h5
