#!/bin/sh
# check_exes.sh <bin folder> [objdump]
# Every *.exe in the folder may import only DLLs that ship with Windows, and
# the product's programs must have their subsystem: NoltCS and NoltUpdater are
# GUI programs (2), NoltCS-Setup and nolt_argdump console programs (3). The
# shipped programs carry no debug sections and a zero link time stamp.
bin=$1
objdump=${2:-x86_64-w64-mingw32-objdump}
allowed=" kernel32 user32 shell32 advapi32 ole32 oleaut32 winhttp bcrypt ws2_32 msvcrt ucrtbase gdi32 comctl32 shlwapi ntdll crypt32 secur32 userenv version "

status=0
count=0
for exe in "$bin"/*.exe; do
  [ -f "$exe" ] || continue
  count=$((count + 1))
  name=$(basename "$exe")
  dump=$("$objdump" -p "$exe") || { echo "FAIL $name: objdump failed"; status=1; continue; }
  dlls=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r' | tr 'A-Z' 'a-z' | sort -u)
  bad=""
  for dll in $dlls; do
    base=${dll%.dll}
    case $base in
      api-ms-win-*) continue ;;
    esac
    case $allowed in
      *" $base "*) ;;
      *) bad="$bad $dll" ;;
    esac
  done
  echo "$name imports:" $dlls
  if [ -n "$bad" ]; then
    echo "FAIL $name imports non-system DLLs:$bad"
    status=1
  fi

  subsystem=$(printf '%s\n' "$dump" | sed -n 's/^Subsystem[[:space:]]*0*\([0-9][0-9]*\).*/\1/p' | head -n 1)
  want=""
  case $name in
    NoltCS.exe|NoltUpdater.exe) want=2 ;;
    NoltCS-Setup.exe|nolt_argdump.exe) want=3 ;;
  esac
  if [ -n "$want" ]; then
    if [ "$subsystem" = "$want" ]; then
      echo "$name subsystem $subsystem: ok"
    else
      echo "FAIL $name subsystem is '$subsystem', expected $want"
      status=1
    fi
  fi

  case $name in
    NoltCS.exe|NoltUpdater.exe|NoltCS-Setup.exe)
      debug=$("$objdump" -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
      if [ -n "$debug" ]; then
        echo "FAIL $name carries debug sections: $debug"
        status=1
      fi
      # TimeDateStamp: 4 bytes at 8 past the PE signature, whose offset is at 0x3c.
      pe=$(od -An -t u4 -j 60 -N 4 "$exe" | tr -d ' ')
      stamp=$(od -An -t u4 -j $((pe + 8)) -N 4 "$exe" | tr -d ' ')
      if [ "$stamp" != 0 ]; then
        echo "FAIL $name has link time stamp $stamp, expected 0"
        status=1
      fi
      [ -z "$debug" ] && [ "$stamp" = 0 ] && echo "$name: stripped, no time stamp: ok"
      ;;
  esac
done
if [ "$count" -eq 0 ]; then
  echo "FAIL no programs found in $bin"
  status=1
fi
echo "checked $count programs in $bin"
exit $status
