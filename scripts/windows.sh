#!/usr/bin/env bash
# The Windows build, tested under Wine: installs the MinGW-w64 compilers and Wine, builds the
# 32-bit and 64-bit DLLs with their unit tests, makes the fixtures and the Linux build's
# conversions of them, and runs the unit tests and the Windows test host under Wine, headless.
# Sourced by test.sh --windows, after scripts/setup.sh.
set -euo pipefail

ostrel_windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386
                         wine64)

ostrel_windows_install() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # wine32 is an i386 package; its architecture must be known before the package lists are read.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
  fi
  ostrel_install_missing "${ostrel_windows_packages[@]}"
}

# ostrel_windows_fixtures LINUX_BUILD DIR: the packet files, and what the Linux command makes of
# each in the three formats: DIR/expected/NAME.F.out, or NAME.F.err with the error's message.
ostrel_windows_fixtures() {
  local linux=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir/inputs" "$dir/expected"
  "$linux/tests/engine/test_engine" --gtest_filter='SamplePacketFiles.*' >/dev/null
  cp "$linux"/fixtures/*.bin "$dir/inputs/"
  "$linux/examples/make_sample" "$dir/inputs/sample.bin" >/dev/null
  # Inputs that fail: empty, cut short, not a packet, XML without metadata.
  : >"$dir/inputs/empty.bin"
  head -c 40 "$dir/inputs/flat.bin" >"$dir/inputs/truncated.bin"
  printf 'not a packet' >"$dir/inputs/garbage.bin"
  printf '<?xml version="1.0"?><DATAPACKET Version="2.0"></DATAPACKET>' >"$dir/inputs/nometa.xml"
  # Text beyond ASCII that code page 1252 holds, in a name, 8-bit and UTF-16 strings; the rows
  # ordered by a text key under a German locale (ASCII words, which ICU and Windows order alike).
  cat >"$dir/inputs/text.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>  <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/><FIELD attrname="CODE" fieldtype="string" WIDTH="10"/><FIELD attrname="NAME" fieldtype="string" WIDTH="40"/><FIELD attrname="WIDE" fieldtype="string.uni" WIDTH="80"/><FIELD attrname="Größe" fieldtype="i4"/></FIELDS><PARAMS LCID="1031" DEFAULT_ORDER="2"/></METADATA><ROWDATA><ROW ID="1" CODE="zebra" NAME="Zebra" WIDE="Ωμέγα 日本" Größe="3"/><ROW ID="2" CODE="Birne" NAME="café €5 – naïve" WIDE="ü" Größe="4"/><ROW ID="3" CODE="banane" NAME="Ärger" WIDE="x" Größe="5"/><ROW ID="4" CODE="apfel" NAME="apfel" WIDE="" Größe="6"/><ROW ID="5" CODE="Apfel" NAME="Äpfel" Größe="7"/></ROWDATA></DATAPACKET>
XML
  local cli=$linux/cli/ostrel2xml
  convert() {  # convert INPUT_PATH NAME: the three results of one input
    local f
    for f in 0 1 2; do
      local out=$dir/expected/$2.$f.out
      if ! "$cli" "$1" "$out" --format "$f" 2>"$dir/expected/$2.$f.err"; then
        sed -e 's/^ostrel2xml: //' -i "$dir/expected/$2.$f.err"
      else
        rm "$dir/expected/$2.$f.err"
      fi
    done
  }
  local input name
  for input in "$dir"/inputs/*; do
    name=$(basename "$input")
    convert "$input" "$name"
  done
  # The XML forms the Linux build wrote are inputs too.
  for input in "$dir"/inputs/*; do
    name=$(basename "$input")
    local f
    for f in 1 2; do
      [ -f "$dir/expected/$name.$f.out" ] || continue
      cp "$dir/expected/$name.$f.out" "$dir/inputs/${name%.*}.$f.xml"
      convert "$dir/inputs/${name%.*}.$f.xml" "${name%.*}.$f.xml"
    done
  done
}

ostrel_windows_test() {
  ostrel_windows_install
  # One code page on both sides, whatever the machine's settings.
  export OSTREL_ANSI_CODEPAGE=1252
  local linux=build-test
  ostrel_build "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON
  local fixtures=$PWD/build-windows/fixtures
  ostrel_windows_fixtures "$linux" "$fixtures"

  export WINEPREFIX=$PWD/build-windows/wine-prefix WINEDEBUG=-all LANG=C.UTF-8
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no prompts for .NET and HTML support
  export DISPLAY=
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
  fi
  local arch
  for arch in i686 x86_64; do
    local dir=build-windows/$arch
    ostrel_build "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-$arch.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON \
      -DOSTREL_WINDOWS_FIXTURES="$(winepath -w "$fixtures")"
    ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)"
  done
  wineserver -k || true  # the server of this prefix; Wine starts one per prefix
}
