// CMSeed: mini-SEED archives in D<yymmdd> day directories, read through the ms2sac converter.
#pragma once

#include "sources/Sac.h"

#include <map>
#include <string>

class CMSeed : public CSac {
public:
    char scratchDir[kTextSize] = "";

    // `converts`: the files are read through the converter, in a scratch folder of the working
    // folder made now and removed at the end; a source that only lists files makes none.
    explicit CMSeed(bool converts = true);
    ~CMSeed() override;
    int SetFileName(const char* name, int mode) override;
    CUserTime CheckFileName(const char* name) override;
    int GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) override;
    char GetChannel(const char* name) override;
    int SetHomeDir(const char* dir, int create) override;

    // Removes the scratch tree without a shell and without following links out of it.
    static void RemoveScratch(const std::string& dir);

private:
    // Reports what the converter wrote to `said` about the archive file `name`; an exit
    // status other than 0 makes the file unusable.
    void ReportConverter(const char* name, const std::string& said, int status);

    // Which archive path each converted file was made from in this run.
    std::map<std::string, std::string> madeFrom_;
    int cleanupId_ = 0;
    bool converts_ = true;
};
