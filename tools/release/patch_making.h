#pragma once

#include "guiding_content.h"
#include "release_options.h"

#include <QList>

#include <string>
#include <vector>

// What kiv_release build is asked to do about patches.
struct PatchRequest {
    std::string files;                 // --files: the release's files, each as FILES/REMOTE
    std::vector<std::string> previous; // --previous: earlier releases laid out the same way
    bool compress = false;             // --compress: a compressed whole file for each entry
    std::vector<std::string> given;    // --patch REMOTE,PATCH[,BASE]: made elsewhere
};

// Takes --previous, --compress and --patch; each needs --files.
Failure ParsePatchRequest(const Options &options, PatchRequest &request);

// Gives every entry (already measured: size and digest) its patches, as request asks, and
// prints one line for each:
//  - a patch from each previous release's version of the file (also from one that is the
//    same: that patch is a few dozen bytes), and a compressed whole file, each made with PatchEncoder and written beside the file as
//    REMOTE + PatchSuffix; listed only when smaller than what it replaces (a patch: the
//    compressed file when one is listed, and the file; the compressed file: the file);
//  - each given PATCH (below --files), listed as it is, from BASE's digest when BASE is given.
Failure MakePatches(const PatchRequest &request, QList<GuidingEntry> &entries);
