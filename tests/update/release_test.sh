#!/usr/bin/env bash
# scripts/release refuses what could never be installed or never be followed by another
# release, and keeps nothing of a refused release:
#   release_test.sh RELEASE_SCRIPT KEY_DIR KEYED_LIBRARY KEYLESS_LIBRARY LIBRARY_VERSION
# KEY_DIR holds test.key/test.pub, the key KEYED_LIBRARY was built with; KEYLESS_LIBRARY was
# built without a key. Both are companion libraries (Tabulor.so or Tabulor.dll) of
# LIBRARY_VERSION.
set -uo pipefail
release=$1 key_dir=$2 keyed=$3 keyless=$4 version=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/tabulor-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The program folder as the build leaves it, with the given companion library.
if [[ "$keyed" == *.dll ]]; then
  system=(--windows) executable=Tabulor.exe library=Tabulor.dll
else
  system=() executable=Tabulor library=Tabulor.so
fi
program_folder() { # folder library
  mkdir -p "$1/images"
  printf 'MZ program' >"$1/$executable"
  cp "$2" "$1/$library"
  printf 'icon' >"$1/images/ovk.ico"
}
program_folder "$work/keyed" "$keyed"
program_folder "$work/keyless" "$keyless"
mkdir -p "$work/unknown" && cp -a "$work/keyed/." "$work/unknown/" && head -c 4096 /dev/urandom >"$work/unknown/$library"
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null 2>&1 || { echo "minisign -G failed" >&2; exit 1; }
public_key=$(sed -n 2p "$key_dir/test.pub")

# name | folder | key file | --version (or -) | expected: ok, or a part of the refusal
cases=(
  "the program's own version by default|keyed|$key_dir/test.key|-|ok"
  "the program's version given|keyed|$key_dir/test.key|$version|ok"
  "the same version with a zero part|keyed|$key_dir/test.key|$version.0|ok"
  "another version|keyed|$key_dir/test.key|9.9|is version $version"
  "an older version|keyed|$key_dir/test.key|1.0|is version $version"
  "a program built without a key|keyless|$key_dir/test.key|-|without an update public key"
  "the right version but no key|keyless|$key_dir/test.key|$version|without an update public key"
  "a key file that is not the program's|keyed|$work/other.key|-|does not verify"
  "a library that names no version or key|unknown|$key_dir/test.key|-|does not say which version"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name folder key given expected <<<"$entry"
  out="$work/out $folder $RANDOM"
  args=(--key "$key" --from "$work/$folder" --out "$out" "${system[@]}")
  [ "$given" != - ] && args+=(--version "$given")
  output=$("$release" "${args[@]}" 2>&1 </dev/null)
  status=$?
  if [ "$expected" = ok ]; then
    [ $status -eq 0 ] || { fail "$name: exit status $status: $output"; continue; }
    comment_version=${given#-}; comment_version=${comment_version:-$version}
    grep -qx "trusted comment: version:$comment_version" "$out/Tabulor.zip.minisig" \
      || fail "$name: the signature's trusted comment is not version:$comment_version"
    minisign -V -q -P "$public_key" -m "$out/Tabulor.zip" -x "$out/Tabulor.zip.minisig" >/dev/null \
      || fail "$name: the package does not verify with the program's key"
    members=$(/usr/bin/python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$out/Tabulor.zip")
    [ "$members" = "$(printf '%s\n' "$executable" "$library" images/ovk.ico | sort | tr '\n' ' ' | sed 's/ $//')" ] \
      || fail "$name: the package holds \"$members\""
  else
    [ $status -ne 0 ] || fail "$name: the release was not refused"
    [[ "$output" == *"$expected"* ]] || fail "$name: the refusal does not say \"$expected\": $output"
    # Nothing of a refused release is left to be published by mistake.
    if [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then fail "$name: left $(ls -A "$out" | tr '\n' ' ')"; fi
  fi
done

if [ $failures -gt 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "all ${#cases[@]} cases passed"
