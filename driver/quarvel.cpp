// quarvel: cuts event windows out of one station's waveform archive into SAC traces.
#include "driver/Event.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <memory>

int main() {
    // A file-size limit makes a write come up short instead of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);
    std::fputs("Quarvel V2.5 \n", stdout);
    std::fputs("\tCuts event windows from continuous station archives into SAC traces.\n", stdout);
    std::fputs("\n", stdout);

    fpLog = std::fopen("slice.log", "w");
    if (fpLog == nullptr) std::fputs("Log file can not be created!\n", stdout);

    auto run = std::make_unique<CEvent>();
    while (run->GetNextEvent() != 0) {
        if (run->SliceSrcToSac() == -1) break;
    }
    if (run->CloseDistFile()) chmod(run->distFileName, 0755);
    if (fpLog != nullptr) {
        std::fclose(fpLog);
        fpLog = nullptr;
    }
    run->CopyLogErrFiles();
    std::fputs("Finished! The log information is save in slice.log.\n", stdout);
    run.reset();
    return 1;
}
