// The command line: what one start of the program does, chosen by its arguments, and the
// texts that --help and --version print.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace uploader::driver {

// What one start of the program does.
enum class Command {
  // No arguments: one release run in the working directory.
  kRelease,
  // "--help" or "-h": print UsageText.
  kHelp,
  // "--version": print VersionText.
  kVersion,
};

// Reads the program's arguments, its own name not among them: none is a release, a single
// "--help" or "-h" the usage, a single "--version" the versions. Anything else fails, with
// the one line to print, which shows the first argument refused quoted by QuoteText:
//   uploader: unknown argument "--bogus"; see uploader --help
//   uploader: unexpected argument "x" after --help; see uploader --help
base::Result<Command> ParseCommandLine(std::span<const std::string_view> args);

// The usage: what the program does, the files it reads and writes, its settings, options
// and exit statuses. Lines joined by line feeds, with none at the end.
std::string UsageText();

// "uploader <version>" and then the lines of LibraryVersions.
std::string VersionText();

// The versions of the libraries the process runs with, as the loaded libraries report
// them (not the headers the program was built with), one per line: "libcurl <version>",
// OpenSSL's own version text ("OpenSSL <version> <date>") and "zlib <version>".
std::string LibraryVersions();

}  // namespace uploader::driver
