// The batch runner of convert and export.
#include "commands/batch.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "commands/progress.hpp"

namespace ostrel2xml::cli {

namespace fs = std::filesystem;

// Turns the batch options into settings and runs one piece of work per input file on several
// threads. runBatch fixes the output names and finds clashes on the calling thread before any
// worker starts, so the workers only read those tables. They share two atomic counters, one
// handing out file indexes and one counting failures, and the progress display, which therefore
// has to accept calls from several threads. An exception from the work is caught per file and
// becomes a message.
bool readBatchOptions(const Parsed& p, const char* command, BatchSettings& settings, int& status) {
  if (const std::string* j = p.get("--jobs")) {
    const std::optional<std::uint32_t> n = parseCount(*j);
    if (!n || *n == 0 || *n > 1024) {
      status = usageError(command, "-j needs a number of jobs from 1 to 1024, not '" + *j + "'");
      return false;
    }
    settings.jobs = *n;
  }
  if (const std::string* dir = p.get("--out-dir")) settings.outDir = *dir;
  settings.quiet = p.has("--quiet");
  settings.progress = progressWanted(p);
  return true;
}

int runBatch(const std::vector<std::string>& files, const BatchSettings& settings,
             const std::function<void(const std::string&, const std::string&)>& work) {
  const auto start = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::create_directories(settings.outDir, ec);
  if (ec) {
    std::fprintf(stderr, "ostrel2xml: cannot create folder \"%s\". %s\n", settings.outDir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  // Outputs by input; two inputs that would write the same output are refused, not raced.
  std::vector<std::string> outputs(files.size());
  std::map<std::string, std::size_t> firstWriter;
  std::vector<bool> clash(files.size(), false);
  std::uint64_t totalBytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    outputs[i] =
        (fs::path(settings.outDir) / fs::path(files[i]).stem()).string() + settings.extension;
    // The first input keeps the name and is still processed; only later ones are marked. With
    // ".xml", a/x.bin and b/x.bin both give x.xml, so the second is refused.
    if (!firstWriter.emplace(outputs[i], i).second) clash[i] = true;
    const std::uintmax_t size = fs::file_size(files[i], ec);
    if (!ec) totalBytes += size;
  }

  Progress progress(settings.progress, totalBytes, files.size(), "files");
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  auto worker = [&] {
    // The atomic increment gives each index to one thread only, and a slow file does not hold up
    // the rest.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      std::error_code sizeError;
      const std::uintmax_t size = fs::file_size(files[i], sizeError);
      std::string failure;
      if (clash[i]) {
        failure = "another input writes \"" + outputs[i] + "\" as well";
      } else {
        try {
          work(files[i], outputs[i]);
        } catch (const EDBClient& e) {
          char text[40];
          std::snprintf(text, sizeof text, "engine status 0x%04X", e.ErrorCode() & 0xFFFFu);
          failure = *e.what() ? e.what() : text;
        } catch (const std::exception& e) {
          failure = e.what();
        }
      }
      if (!failure.empty()) {
        ++failed;
        progress.message("ostrel2xml: " + files[i] + ": " + failure);
      }
      // Failed files count too, so the display still reaches its total.
      progress.add(sizeError ? 0 : size, 1);
    }
  };
  // hardware_concurrency may return 0 when the number of cores is unknown.
  unsigned jobs = settings.jobs ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
  // No more jobs than files: 8 cores and 3 files give 3.
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(files.size(), 1)));
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker as well.
  for (unsigned t = 1; t < jobs; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others and this one share the work
    }
  }
  worker();
  // The workers use this function's locals by reference, so all must end before it returns and
  // before the failures are summed up.
  for (std::thread& t : threads) t.join();
  progress.finish();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Failures bring out the summary even with --quiet.
  if (!settings.quiet || failed > 0) {
    std::fprintf(stderr, "ostrel2xml: %s %zu of %zu files (%zu failed) in %.2f s with %u jobs\n",
                 settings.verb, files.size() - failed.load(), files.size(), failed.load(), seconds,
                 jobs);
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace ostrel2xml::cli
