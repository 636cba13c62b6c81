// CMSeed: mini-SEED archives in D<yymmdd> day directories, read through the ms2sac converter.
#pragma once

#include "sources/Sac.h"

#include <map>
#include <set>
#include <vector>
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
    // Converts the archive file `name` where this run has no conversion of it yet; false
    // (reported) when it can not be converted. `converted`: the path of its first segment.
    bool Convert(const char* name, std::string& converted);
    // The converted files of the later segments of a converted file, in time order.
    static std::vector<std::string> LaterSegments(const std::string& converted);
    static void RemoveSegments(const std::string& converted);
    // Reports what the converter wrote to `said` about the archive file `name`; an exit
    // status other than 0 makes the file unusable.
    void ReportConverter(const char* name, const std::string& said, int status);

    // Which archive path each converted file was made from in this run.
    std::map<std::string, std::string> madeFrom_;
    // The later segments listed as files of their own: "PATH#K", with the archive path and
    // the converted file of each.
    struct Segment {
        std::string archive;
        std::string converted;
    };
    std::map<std::string, Segment> segments_;
    // Archive files the converter failed on in this run (not tried again).
    std::set<std::string> failed_;
    int cleanupId_ = 0;
    bool converts_ = true;
};
