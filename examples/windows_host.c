/* A Windows host of Ostrel2Xml.dll in C: converts in.bin into a UTF-8 XML packet, out.xml. */
#include <stdio.h>
#include <windows.h>

typedef int(__stdcall* ConvertEx)(const wchar_t*, const wchar_t*, unsigned, char*, size_t);

int main(void) {
  HMODULE dll = LoadLibraryW(L"Ostrel2Xml.dll");
  ConvertEx convert = dll ? (ConvertEx)(void*)GetProcAddress(dll, "OstrelToXmlEx") : NULL;
  char message[512];
  if (!convert) return 2;
  int result = convert(L"in.bin", L"out.xml", 2, message, sizeof message);
  if (result != 0) fprintf(stderr, "conversion failed (%d): %s\n", result, message);
  return result != 0;
}
