// The files the front end looks at, through the DOS services.
#include <memory>
#include <string>
#include <vector>

#include "cmdline/options.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"

namespace ekv::cmdline {
namespace {
constexpr std::size_t kMaxName = 511;  // 512-byte line buffers
}

FileProbe default_file_probe() {
  FileProbe probe;
  probe.file_exists = [](const std::string& name) { return dos::file_exists(name) == 1; };
  probe.is_directory = [](const std::string& name) { return dos::is_directory(name) == 1; };
  probe.read_lines = [](const std::string& name, std::vector<std::string>& lines) {
    dos::Settings settings;
    std::unique_ptr<dos::File> file = dos::open_file(settings, name, "r");
    if (!file) return false;
    // Lines longer than 511 characters come back in pieces, as fgets gives them.
    char buffer[kMaxName + 1];
    while (file->gets(buffer, sizeof buffer)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    return true;
  };
  return probe;
}

}  // namespace ekv::cmdline
