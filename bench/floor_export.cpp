// The least work the exports can do, as the yardsticks beside quarvel-export:
//   floor_export mseed OUT TRACE.sac...   each trace's samples (host-order SAC read whole) packed
//                                        by libmseed in Steim-2 4096-byte records and written
//                                        to OUT/i.mseed
//   floor_export asdf OUT TRACE.sac...    the same samples written with the HDF5 C library as
//                                        the same data sets: int32, growable, in a group a
//                                        station (/Waveforms/NET.STA), with their start time,
//                                        rate and event attributes, one file for every 30
//                                        traces (an event)
//   floor_export seisbench OUT TRACE.sac...  every three traces (an event at a station) as one
//                                        row of a (rows, 3, n) float32 block of 1,024 rows,
//                                        data/bucketK of OUT/waveforms.hdf5
// No check, no metadata, no documents: the bytes the formats need and nothing else.
#include <fcntl.h>
#include <hdf5.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the whole file with one read, sets `delta` from the first four header bytes and `ints`
// from what follows the 632-byte header. MSeed and Asdf share it and pass the same vector for each
// trace, so its storage is reused. False means the file did not open, came back short or is
// smaller than a header, and then neither output has been touched.
bool ReadSac(const char* path, std::vector<std::int32_t>& ints, float& delta) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    fstat(fd, &st);
    std::vector<char> raw(static_cast<std::size_t>(st.st_size));
    const bool ok = pread(fd, raw.data(), raw.size(), 0) == static_cast<ssize_t>(raw.size()) && raw.size() >= 632;
    close(fd);
    if (!ok) return false;
    std::memcpy(&delta, raw.data(), 4);
    // A file of 1,440,632 bytes gives 360,000 samples. The count comes from the file's size, not
    // from the header, and the length test above keeps the subtraction from wrapping.
    const std::size_t n = (raw.size() - 632) / 4;
    ints.resize(n);
    const auto* f = reinterpret_cast<const float*>(raw.data() + 632);
    // The cast drops the fraction towards zero (1.5 becomes 1, -1.5 becomes -1), so the values
    // must fit 32 bits.
    for (std::size_t i = 0; i < n; ++i)
        ints[i] = static_cast<std::int32_t>(f[i]);
    return true;
}

// The record handler given to msr_pack: each finished record is appended to one string, so that
// MSeed can write the file with a single write.
void Collect(char* record, int length, void* into) {
    static_cast<std::string*>(into)->append(record, static_cast<std::size_t>(length));
}

// Output files are numbered by the trace's place on the command line, from 0.mseed. The first
// failed read or write ends the run with 1 and leaves the files already written.
int MSeed(const std::string& out, int n, char** paths) {
    std::vector<std::int32_t> ints;
    for (int k = 0; k < n; ++k) {
        float delta = 0;
        if (!ReadSac(paths[k], ints, delta)) return 1;
        MSRecord* msr = msr_init(nullptr);
        std::strcpy(msr->network, "XQ");
        std::strcpy(msr->station, "S000");
        std::strcpy(msr->channel, "BHZ");
        msr->dataquality = 'D';
        msr->reclen = 4096;
        msr->byteorder = 1;
        msr->encoding = DE_STEIM2;
        // The header holds the sample interval and the record wants a rate: 0.01 s gives about 100
        // a second.
        msr->samprate = 1.0 / delta;
        msr->starttime = ms_time2hptime(2004, 1, 0, 0, 0, 0);
        msr->datasamples = ints.data();
        msr->numsamples = static_cast<std::int64_t>(ints.size());
        msr->sampletype = 'i';
        std::string bytes;
        std::int64_t packed = 0;
        // The 1 is the flush flag: without it, samples too few to fill a last record would stay
        // unpacked.
        msr_pack(msr, Collect, &bytes, &packed, 1, 0);
        // msr_free also frees datasamples, but that memory belongs to `ints`, so the pointer has
        // to be cleared first.
        msr->datasamples = nullptr;
        msr_free(&msr);
        const std::string file = out + "/" + std::to_string(k) + ".mseed";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
        close(fd);
    }
    return 0;
}

// Handles for the current file, its Waveforms group and the station group live across iterations,
// with -1 for none open. The trace's index alone decides where it goes, so the paths must come in
// order, station by station within an event. Trace 33, for instance, goes to 1.h5 as XQ.S1/w33.
int Asdf(const std::string& out, int n, char** paths) {
    std::vector<std::int32_t> ints;
    hid_t file = -1, waveforms = -1, group = -1;
    for (int k = 0; k < n; ++k) {
        float delta = 0;
        if (!ReadSac(paths[k], ints, delta)) return 1;
        if (k % 30 == 0) {
            // Closed from the inside out before the next event's file replaces them.
            if (group >= 0) H5Gclose(group);
            if (waveforms >= 0) H5Gclose(waveforms);
            if (file >= 0) H5Fclose(file);
            file = H5Fcreate((out + "/" + std::to_string(k / 30) + ".h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT,
                             H5P_DEFAULT);
            waveforms = H5Gcreate2(file, "Waveforms", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            // Keeps the station step below from closing the old group a second time. As 30 is a
            // multiple of 3, that step then makes a new group before any data set needs one.
            group = -1;
        }
        if (k % 3 == 0) {  // three components a station
            if (group >= 0) H5Gclose(group);
            group = H5Gcreate2(waveforms, ("XQ.S" + std::to_string(k / 3 % 10)).c_str(), H5P_DEFAULT, H5P_DEFAULT,
                               H5P_DEFAULT);
        }
        const hsize_t dims[1] = {ints.size()}, maxdims[1] = {H5S_UNLIMITED};
        const hid_t space = H5Screate_simple(1, dims, maxdims);
        const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
        // HDF5 allows an unlimited dimension only in a chunked layout; a chunk of the trace's own
        // length keeps all its samples in one piece.
        H5Pset_chunk(props, 1, dims);
        const std::string name = "w" + std::to_string(k);
        const hid_t set = H5Dcreate2(group, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, props, H5P_DEFAULT);
        H5Dwrite(set, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, ints.data());
        const hid_t scalar = H5Screate(H5S_SCALAR);
        // Each trace gets this same start; the time in its SAC header is not read.
        const std::int64_t start = 1072915200000000000LL;
        const double rate = 1.0 / static_cast<double>(delta);
        const hid_t a = H5Acreate2(set, "starttime", H5T_STD_I64LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(a, H5T_NATIVE_INT64, &start);
        const hid_t b = H5Acreate2(set, "sampling_rate", H5T_IEEE_F64LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(b, H5T_NATIVE_DOUBLE, &rate);
        const hid_t str = H5Tcopy(H5T_C_S1);
        const std::string event = "smi:local/quarvel/event/" + std::to_string(k / 30);
        H5Tset_size(str, event.size());
        const hid_t c = H5Acreate2(set, "event_id", str, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(c, str, event.data());
        H5Aclose(c);
        H5Tclose(str);
        H5Aclose(a);
        H5Aclose(b);
        H5Sclose(scalar);
        H5Dclose(set);
        H5Pclose(props);
        H5Sclose(space);
    }
    if (group >= 0) H5Gclose(group);
    if (waveforms >= 0) H5Gclose(waveforms);
    if (file >= 0) H5Fclose(file);
    return 0;
}

// Unlike ReadSac it skips the header and reads the samples straight into `out`, with no conversion
// and no second buffer. The file must be at least 632 bytes long, as the count is taken from its
// size.
bool ReadFloats(const char* path, std::vector<float>& out) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    fstat(fd, &st);
    const std::size_t n = (static_cast<std::size_t>(st.st_size) - 632) / 4;
    out.resize(n);
    const bool ok = pread(fd, out.data(), 4 * n, 632) == static_cast<ssize_t>(4 * n);
    close(fd);
    return ok;
}

// Rows gather in `block`, trace after trace, which is already the (row, component, sample) order
// HDF5 expects, so a bucket goes out in one write without rearranging.
int SeisBench(const std::string& out, int n, char** paths) {
    const hid_t file = H5Fcreate((out + "/waveforms.hdf5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t data = H5Gcreate2(file, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    std::vector<float> block, one;
    std::size_t rows = 0, npts = 0, buckets = 0;
    // Writes the gathered rows as the next bucket and empties the block; with no rows it does
    // nothing, so no empty bucket is made.
    const auto write = [&] {
        if (rows == 0) return;
        const hsize_t dims[3] = {rows, 3, npts};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t set = H5Dcreate2(data, ("bucket" + std::to_string(buckets++)).c_str(), H5T_IEEE_F32LE, space,
                                     H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, block.data());
        H5Dclose(set);
        H5Sclose(space);
        block.clear();
        rows = 0;
    };
    // Only whole groups of three are taken: of 8 paths the last 2 are left out.
    for (int k = 0; k + 2 < n; k += 3) {
        for (int c = 0; c < 3; ++c) {
            if (!ReadFloats(paths[k + c], one)) return 1;
            // The last trace read sets the length for the entire bucket, so all traces of a bucket
            // must have equally many samples for the dimensions to match `block`.
            npts = one.size();
            block.insert(block.end(), one.begin(), one.end());
        }
        if (++rows == 1024) write();
    }
    // The rows left after the last full bucket: 2,500 rows make buckets of 1,024, 1,024 and 452.
    write();
    H5Gclose(data);
    H5Fclose(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: floor_export mseed|asdf OUT TRACE.sac...\n", stderr);
        return 2;
    }
    const std::string what = argv[1], out = argv[2];
    // Makes only the last folder of the path; one that already exists is used as it is.
    mkdir(out.c_str(), 0755);
    if (what == "seisbench") return SeisBench(out, argc - 3, argv + 3);
    return what == "mseed" ? MSeed(out, argc - 3, argv + 3) : Asdf(out, argc - 3, argv + 3);
}
