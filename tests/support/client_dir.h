// A private client directory for one test: a new temporary folder, named as the client directory
// (ORBDESK_CLIENT_DIR), with links to the built client files the test needs. Needs
// ORB_BUILD_CLIENT_DIR (the build's client directory) from the test target.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "client.h"

namespace testutil {

// The plug-ins and the message catalogue: what a program needs to start.
inline constexpr std::initializer_list<const char*> kClientFiles = {"KVEX0008.so", "KVEX0010.so", "KVEX0011.so",
                                                                    "KVEX0017.so", "Messages.Dat"};

// Makes /tmp/orb-<tag>-XXXXXX, names it the client directory and links `files` of the build's
// client directory into it. Empty when the folder cannot be made.
inline std::filesystem::path makeClientDir(const std::string& tag,
                                           std::initializer_list<const char*> files = kClientFiles) {
    std::string tmpl = "/tmp/orb-" + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    const std::filesystem::path dir = tmpl;
    setenv(varnik::kClientDirVariable, dir.c_str(), 1);
    for (const char* f : files)
        std::filesystem::create_symlink(std::filesystem::path(ORB_BUILD_CLIENT_DIR) / f, dir / f);
    return dir;
}

}  // namespace testutil
