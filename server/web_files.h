// The game's browser build, served by the backend itself under /play/, so the page and the
// endpoints share one origin and need no cross-origin set-up. Only the files directly inside
// the folder given are served (no subfolders, no names starting with a dot), each with its
// content type; a "NAME.gz" beside a file is sent instead, compressed, to a client that takes
// gzip.
#pragma once

#include <filesystem>
#include <string>

#include "server/http.h"

namespace server {

constexpr const char* kWebPath = "/play/";

// Adds the routes for the files of `folder` (the output of scripts/web).
void RegisterWebFiles(Router& router, const std::filesystem::path& folder);

// The content type of a served file by its name; empty for a kind that is not served.
std::string WebContentType(const std::string& name);

}  // namespace server
