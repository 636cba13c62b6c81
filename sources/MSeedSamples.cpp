// The first decoding of the process, made where no other thread decodes yet.
#include "sources/MSeedSamples.h"

#include <array>
#include <string>

namespace {

void Keep(char* record, int length, void* into) { static_cast<std::string*>(into)->assign(record, length); }

}  // namespace

void SettleMSeedDecoding() {
    // libmseed reads its settings (forced byte orders and encodings from the environment) into
    // static variables at its first decoding. Threads that decode at once later only read them.
    static const bool settled = [] {
        std::array<std::int32_t, 1> sample{1};
        MSRecord* msr = msr_init(nullptr);
        std::snprintf(msr->network, sizeof msr->network, "XX");
        std::snprintf(msr->station, sizeof msr->station, "SETUP");
        std::snprintf(msr->channel, sizeof msr->channel, "BHZ");
        msr->samprate = 1.0;
        msr->reclen = 256;
        msr->encoding = DE_INT32;
        msr->byteorder = 1;
        msr->datasamples = sample.data();
        msr->numsamples = 1;
        msr->sampletype = 'i';
        std::string record;
        std::int64_t packed = 0;
        msr_pack(msr, Keep, &record, &packed, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
        RecordPtr parsed;
        float value = 0.0F;
        return !record.empty() && DecodeRecord(record.data(), static_cast<int>(record.size()), 1, parsed, &value) &&
               value == 1.0F;
    }();
    (void)settled;
}
