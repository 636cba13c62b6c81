// numpy .npz files through libzip.
#include "quality/Npz.h"

#include <zip.h>

#include <bit>
#include <cstring>
#include <memory>

namespace npz {

namespace {

static_assert(std::endian::native == std::endian::little, "the arrays are written in the machine's byte order");

template <typename T> std::string Bytes(const std::vector<T>& values) {
    std::string out(values.size() * sizeof(T), '\0');
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

std::size_t Count(const std::vector<std::size_t>& shape) {
    std::size_t n = 1;
    for (const std::size_t d : shape)
        n *= d;
    return n;
}

struct ZipDiscard {
    void operator()(zip_t* z) const {
        if (z != nullptr) zip_discard(z);
    }
};

}  // namespace

Array Float64(const std::string& name, const std::vector<double>& values, std::vector<std::size_t> shape) {
    if (shape.empty()) shape = {values.size()};
    return {name, "<f8", std::move(shape), Bytes(values)};
}
Array Float64(const std::string& name, double value) { return {name, "<f8", {}, Bytes(std::vector<double>{value})}; }
Array Float32(const std::string& name, const std::vector<float>& values, std::vector<std::size_t> shape) {
    return {name, "<f4", std::move(shape), Bytes(values)};
}
Array Int64(const std::string& name, const std::vector<std::int64_t>& values, std::vector<std::size_t> shape) {
    return {name, "<i8", std::move(shape), Bytes(values)};
}
Array Int64(const std::string& name, std::int64_t value) {
    return {name, "<i8", {}, Bytes(std::vector<std::int64_t>{value})};
}
Array Bool(const std::string& name, bool value) { return {name, "|b1", {}, std::string(1, value ? '\1' : '\0')}; }

Array Text(const std::string& name, const std::string& value) {
    // The texts written here are ASCII (SEED codes, versions): one code point a byte.
    std::vector<std::uint32_t> units;
    for (const char c : value)
        units.push_back(static_cast<unsigned char>(c));
    if (units.empty()) units.push_back(0);  // numpy stores '' as one empty character
    return {name, "<U" + std::to_string(units.size()), {}, Bytes(units)};
}

std::string NpyBytes(const Array& a) {
    // numpy writes "()" for a scalar, "(3,)" for one dimension and "(2, 3)" for more.
    std::string shape = "(";
    for (std::size_t i = 0; i < a.shape.size(); ++i)
        shape += (i == 0 ? "" : ", ") + std::to_string(a.shape[i]);
    shape += a.shape.size() == 1 ? ",)" : ")";
    std::string header = "{'descr': '" + a.descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // The magic, the version, the header's length, the header padded with blanks and ended by
    // a newline so that the data begin on a multiple of 64 bytes.
    const std::size_t unpadded = 10 + header.size() + 1;
    header.append((64 - unpadded % 64) % 64, ' ');
    header += '\n';
    std::string out = "\x93NUMPY";
    out += '\x01';
    out += '\x00';
    const auto len = static_cast<std::uint16_t>(header.size());
    out += static_cast<char>(len & 0xff);
    out += static_cast<char>(len >> 8);
    out += header;
    out += a.data;
    return out;
}

bool Write(const std::string& path, const std::vector<Array>& arrays, std::string& why) {
    for (const Array& a : arrays) {
        const std::size_t width = a.descr[1] == 'U' ? 4 * std::stoul(a.descr.substr(2)) : std::stoul(a.descr.substr(2));
        if (a.data.size() != Count(a.shape) * width) {
            why = "the array " + a.name + " holds " + std::to_string(a.data.size()) + " bytes, not its shape's";
            return false;
        }
    }
    int error = 0;
    // libzip writes into a temporary file beside `path` and renames it into place on close.
    std::unique_ptr<zip_t, ZipDiscard> z(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        why = std::string("it can not be opened: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    std::vector<std::string> files;  // kept until the archive is closed
    files.reserve(arrays.size());
    for (const Array& a : arrays) {
        files.push_back(NpyBytes(a));
        zip_source_t* src = zip_source_buffer(z.get(), files.back().data(), files.back().size(), 0);
        if (src == nullptr) {
            why = std::string("libzip: ") + zip_strerror(z.get());
            return false;
        }
        const zip_int64_t index = zip_file_add(z.get(), (a.name + ".npy").c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            why = std::string("libzip: ") + zip_strerror(z.get());
            return false;
        }
        if (zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
            why = std::string("libzip: ") + zip_strerror(z.get());
            return false;
        }
    }
    if (zip_close(z.get()) != 0) {
        why = std::string("it can not be written: ") + zip_strerror(z.get());
        return false;
    }
    z.release();  // closed: freed by zip_close
    return true;
}

}  // namespace npz
