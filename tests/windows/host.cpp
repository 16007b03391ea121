// The Windows test host: loads Ostrel2Xml.dll the way a host program does (LoadLibraryW,
// GetProcAddress, a stdcall function pointer) and checks the library against the conversions
// of the Linux build.
//
//   ostrel_host FIXTURES WORK
//
// FIXTURES/inputs holds the packet files; FIXTURES/expected/NAME.F.out the bytes the Linux build
// wrote for input NAME in format F, or NAME.F.err the message of the error it raised. WORK is a
// scratch folder. Every failed check is printed; the exit status is 0 when all passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ConvertFn = void(__stdcall*)(const char16_t*, const char16_t*, std::uint32_t);
using ConvertExFn = std::int32_t(__stdcall*)(const char16_t*, const char16_t*, std::uint32_t, char*,
                                             std::size_t);

int failures = 0;
int checks = 0;

void check(bool ok, const std::string& what) {
  ++checks;
  if (ok) return;
  ++failures;
  std::printf("FAILED: %s\n", what.c_str());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u16string wide(const fs::path& path) {
  const std::wstring w = path.wstring();
  return std::u16string(w.begin(), w.end());
}

std::string utf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

// The outcome of one conversion: the error's message, or none.
struct Outcome {
  bool failed = false;
  std::string message;
};

Outcome convert(ConvertFn fn, const fs::path& source, const fs::path& destination,
                std::uint32_t format) {
  Outcome outcome;
  try {
    fn(wide(source).c_str(), wide(destination).c_str(), format);
  } catch (const std::exception& e) {  // the library's errors derive from std::exception
    outcome.failed = true;
    outcome.message = e.what();
  }
  return outcome;
}

Outcome convertEx(ConvertExFn fn, const fs::path& source, const fs::path& destination,
                  std::uint32_t format) {
  char message[2048] = "unset";
  const std::int32_t result =
      fn(wide(source).c_str(), wide(destination).c_str(), format, message, sizeof message);
  return Outcome{result != 0, message};
}

#if defined(__i386__)
// Calls a stdcall function with `count` 32-bit arguments and returns how many bytes of them the
// function left on the stack (0 when it removed them itself, as stdcall requires). The stack
// pointer is put back either way.
std::uint32_t unbalancedBytes(FARPROC fn, const std::uint32_t* args, std::uint32_t count,
                              std::uint32_t* result) {
  std::uint32_t left;
  std::uint32_t value;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "1:\n\t"
      "pushl -4(%[args],%%ecx,4)\n\t"
      "loop 1b\n\t"
      "call *%[fn]\n\t"
      "movl %%eax, %%edx\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(left), "=d"(value), "+c"(count)
      : [args] "D"(args), [fn] "b"(fn)
      : "esi", "memory", "cc");
  *result = value;
  return left;
}

// A function that leaves its arguments to the caller, as the C convention does.
__attribute__((cdecl, noinline)) std::uint32_t leavesItsArguments(std::uint32_t a, std::uint32_t b,
                                                                  std::uint32_t c) {
  return a + b + c;
}

void checkStackBalance(FARPROC toXml, FARPROC toXmlEx, const fs::path& source,
                       const fs::path& work) {
  // The check itself sees the bytes such a function leaves.
  const std::uint32_t numbers[] = {1, 2, 3};
  std::uint32_t sum = 0;
  check(unbalancedBytes(reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&leavesItsArguments)),
                        numbers, 3, &sum) == 12 &&
            sum == 6,
        "a C-convention callee leaves its 12 bytes of arguments");
  const std::u16string src = wide(source);
  const std::u16string dst = wide(work / "balanced.out");
  std::uint32_t result = 0;
  const std::uint32_t three[] = {reinterpret_cast<std::uint32_t>(src.c_str()),
                                 reinterpret_cast<std::uint32_t>(dst.c_str()), 2};
  check(unbalancedBytes(toXml, three, 3, &result) == 0,
        "OstrelToXml removes its 12 bytes of arguments");
  char message[256];
  const std::uint32_t five[] = {reinterpret_cast<std::uint32_t>(src.c_str()),
                                reinterpret_cast<std::uint32_t>(dst.c_str()), 1,
                                reinterpret_cast<std::uint32_t>(message), sizeof message};
  check(unbalancedBytes(toXmlEx, five, 5, &result) == 0,
        "OstrelToXmlEx removes its 20 bytes of arguments");
  check(result == 0, "the stdcall call of OstrelToXmlEx succeeds");
}
#endif

std::optional<std::string> expectedFile(const fs::path& expected, const std::string& name,
                                        int format, const char* kind) {
  const fs::path file = expected / (name + "." + std::to_string(format) + "." + kind);
  if (!fs::exists(file)) return std::nullopt;
  std::string text = readFile(file);
  if (std::string_view(kind) == "err")
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One input in one format: the export and its result-code form against the Linux build, and
// the same call with garbage in the upper 24 bits of the format.
void checkConversion(ConvertFn toXml, ConvertExFn toXmlEx, const fs::path& input,
                     const fs::path& expected, const fs::path& work, int format) {
  const std::string name = input.filename().string();
  const std::string label = name + " in format " + std::to_string(format);
  const std::optional<std::string> bytes = expectedFile(expected, name, format, "out");
  const std::optional<std::string> error = expectedFile(expected, name, format, "err");
  if (!bytes && !error) {
    check(false, label + ": the Linux build left no result");
    return;
  }
  const fs::path out = work / (name + "." + std::to_string(format) + ".out");
  const std::uint32_t garbage[] = {0, 0xFFFFFF00u, 0x5A5A5A00u};
  for (const std::uint32_t high : garbage) {
    fs::remove(out);
    const std::string call = label + (high ? " with upper bits " + std::to_string(high) : "");
    const Outcome o = convert(toXml, input, out, high | static_cast<std::uint32_t>(format));
    if (error) {
      check(o.failed, call + ": raises as the Linux build did");
      check(o.message == *error,
            call + ": message \"" + o.message + "\", the Linux build's \"" + *error + "\"");
    } else {
      check(!o.failed, call + ": converts (raised \"" + o.message + "\")");
      check(readFile(out) == *bytes, call + ": the bytes of the Linux build");
    }
  }
  fs::remove(out);
  const Outcome ex = convertEx(toXmlEx, input, out, static_cast<std::uint32_t>(format));
  check(ex.failed == error.has_value(), label + ": OstrelToXmlEx reports as the export raises");
  check(ex.message == (error ? *error : std::string()),
        label + ": OstrelToXmlEx message \"" + ex.message + "\"");
  if (!error) check(readFile(out) == *bytes, label + ": OstrelToXmlEx writes the same bytes");
}

// Non-ASCII file names: the conversion reads and writes them, and the error of a missing one
// names the file in UTF-8.
void checkNonAsciiNames(ConvertFn toXml, const fs::path& fixtures, const fs::path& work) {
  const fs::path input = fixtures / "inputs" / "flat.bin";
  const fs::path source = work / fs::path(u8"Données Ωμέγα 日本.bin");
  fs::remove(source);
  fs::copy_file(input, source);
  for (int format = 0; format < 3; ++format) {
    const fs::path out = work / fs::path(u8"Ausgabe ü " + std::u8string(1, u8'0' + format));
    const Outcome o = convert(toXml, source, out, static_cast<std::uint32_t>(format));
    check(!o.failed, "non-ASCII names, format " + std::to_string(format) + ": " + o.message);
    const std::optional<std::string> bytes =
        expectedFile(fixtures / "expected", "flat.bin", format, "out");
    check(bytes && readFile(out) == *bytes,
          "non-ASCII names, format " + std::to_string(format) + ": the Linux build's bytes");
  }
  const fs::path missing = work / fs::path(u8"fehlt ß.bin");
  const Outcome o = convert(toXml, missing, work / "never.out", 0);
  const std::string prefix = "Cannot open file \"" + utf8(fs::absolute(missing)) + "\". ";
  check(o.failed && o.message.compare(0, prefix.size(), prefix) == 0 &&
            o.message.size() > prefix.size(),
        "a missing non-ASCII source: \"" + o.message + "\"");
  check(!fs::exists(work / "never.out"), "a missing source creates no destination");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ostrel_host FIXTURES WORK\n");
    return 2;
  }
  const fs::path fixtures = argv[1];
  const fs::path work = argv[2];
  fs::create_directories(work);

  // The library beside this program, by its full path.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path dll = fs::path(self).parent_path() / "Ostrel2Xml.dll";
  const HMODULE module = LoadLibraryW(dll.wstring().c_str());
  if (!module) {
    std::printf("FAILED: LoadLibraryW(%s): error %lu\n", dll.string().c_str(), GetLastError());
    return 1;
  }
  const FARPROC toXmlProc = GetProcAddress(module, "OstrelToXml");
  const FARPROC toXmlExProc = GetProcAddress(module, "OstrelToXmlEx");
  check(toXmlProc != nullptr, "OstrelToXml is exported by its plain name");
  check(toXmlExProc != nullptr, "OstrelToXmlEx is exported by its plain name");
  check(GetProcAddress(module, "OstrelToXml@12") == nullptr,
        "no decorated name OstrelToXml@12 is exported");
  if (!toXmlProc || !toXmlExProc) return 1;
  const auto toXml = reinterpret_cast<ConvertFn>(reinterpret_cast<void*>(toXmlProc));
  const auto toXmlEx = reinterpret_cast<ConvertExFn>(reinterpret_cast<void*>(toXmlExProc));

#if defined(__i386__)
  checkStackBalance(toXmlProc, toXmlExProc, fixtures / "inputs" / "flat.bin", work);
#endif

  int inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(fixtures / "inputs")) {
    ++inputs;
    for (int format = 0; format < 3; ++format)
      checkConversion(toXml, toXmlEx, entry.path(), fixtures / "expected", work, format);
  }
  check(inputs > 0, "there are inputs to convert");
  checkNonAsciiNames(toXml, fixtures, work);

  std::printf("%s: %d inputs, %d checks, %d failed\n", sizeof(void*) == 4 ? "win32" : "win64",
              inputs, checks, failures);
  return failures == 0 ? 0 : 1;
}
