# shellcheck shell=bash
# The installation layout the updater reads, shared by scripts/install (building from the source
# tree) and scripts/release (sourced, not run). An installation folder holds the executable at
# bin/kiv, its detached signature at bin/kiv.sig when a signing key is given, install.json, and
# what installing needs without the source tree: the install script, share/kiv.desktop,
# share/kiv.svg, share/libraries (each library the program loads and its Debian package) and
# share/licenses/.

KIV_STAMP_SECTION=.kiv_stamp
# shellcheck disable=SC2034 # used by the scripts that source this file
KIV_PLATFORM=linux-x86_64

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The size and file offset (both decimal) of the stamp section of an executable.
stamp_extent() {
  local size offset
  read -r size offset < <(objdump -h -w "$1" | awk -v s="$KIV_STAMP_SECTION" '$2 == s { print $3, $6 }')
  [ -n "${size:-}" ] || die "$1 has no release stamp section ($KIV_STAMP_SECTION)"
  echo "$((16#$size)) $((16#$offset))"
}

# One field of an executable's stamp: 1 kind, 2 version, 3 base address, 4 public key, 5 CA file,
# 6 identifier.
stamp_field() {
  local size offset
  read -r size offset < <(stamp_extent "$1")
  dd if="$1" bs=1 skip="$offset" count="$size" status=none | tr '\0' '\036' |
    awk -v RS='\036' -v n="$2" 'NR == 1 { marked = $0 == "kiv-stamp-1" } NR == n + 1 { v = $0 }
      END { if (!marked) exit 1; printf "%s", v }'
}

valid_version() {
  [[ $1 =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]
}

valid_identifier() {
  [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9.-]*$ ]]
}

# Writes a release's version and update channel into a copy of a built executable; the
# identifier the build stamped stays. A certificate file makes it a test release, for a test's
# own server: a public release trusts the system's certificates, and the program ignores a
# certificate file in its stamp.
stamp_executable() { # executable version base_url public_key_file [test_ca_file]
  local exe=$1 version=$2 base=$3 key_file=$4 ca=${5:-} kind=release size offset payload identifier
  identifier=$(stamp_field "$exe" 6) || die "$exe carries no readable release stamp"
  valid_identifier "$identifier" || die "$exe carries no valid identifier in its stamp ('$identifier'): build it again"
  if [ -n "$ca" ]; then
    [ -s "$ca" ] || die "no certificate file at $ca"
    kind="test"
  fi
  valid_version "$version" || die "invalid version '$version' (two numbers, like 0.12)"
  [[ $base == https://* && $base != */ ]] || die "KIV_UPDATE_BASE_URL must start with https:// and have no trailing slash"
  [ -s "$key_file" ] || die "KIV_UPDATE_PUBLIC_KEY must name the publisher's armoured public key file"
  grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$key_file" ||
    die "$key_file is not an ASCII-armoured OpenPGP public key"
  read -r size offset < <(stamp_extent "$exe")
  payload=$(mktemp)
  { printf 'kiv-stamp-1\0%s\0%s\0%s\0' "$kind" "$version" "$base"; cat "$key_file"; printf '\0%s\0%s\0' "$ca" "$identifier"; } > "$payload"
  if [ "$(stat -c %s "$payload")" -gt "$size" ]; then
    rm -f "$payload"
    die "the release stamp does not fit its $size bytes (is the public key that large?)"
  fi
  truncate -s "$size" "$payload"
  dd if="$payload" of="$exe" bs="$size" seek="$offset" oflag=seek_bytes conv=notrunc status=none
  rm -f "$payload"
}

# A detached binary signature, made with the armoured secret key in KIV_SIGNING_KEY (its
# passphrase, if any, in KIV_SIGNING_KEY_PASSWORD); never an argument, so never in `ps`.
sign_file() { # file signature
  local home
  home=$(mktemp -d)
  rm -f "$2"
  if ! rnp --homedir "$home" --keyfile "$KIV_SIGNING_KEY" --sign --detach --hash SHA256 \
    --pass-fd 3 "$1" --output "$2" 3<<<"${KIV_SIGNING_KEY_PASSWORD:-}" >/dev/null 2>"$home/err"; then
    cat "$home/err" >&2
    rm -rf "$home"
    die "could not sign $1 with KIV_SIGNING_KEY"
  fi
  rm -rf "$home"
}

# Each shared library the executable loads, linked (its NEEDED entries) or opened when an update
# needs it (the names the build wrote to `loaded`), with the Debian package that provides it
# here: "soname package" lines, for the install to check on a machine without the source tree.
library_list() { # executable loaded_list
  local soname path package
  { objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }'; cat "$2"; } | while read -r soname; do
    [ -n "$soname" ] || continue
    # The multiarch copy first: */libm.so.6 alone would also match the 32-bit one.
    package=$({ dpkg -S "*/x86_64-linux-gnu/$soname" || dpkg -S "*/$soname"; } 2>/dev/null | head -n 1 | cut -d: -f1)
    if [ -z "$package" ]; then
      path=$(/sbin/ldconfig -p | awk -v n="$soname" '$1 == n { print $NF; exit }')
      die "cannot tell which Debian package provides $soname${path:+ ($path)}"
    fi
    echo "$soname $package"
  done
}

# The third-party licence texts of the build's embedded catalogue, as plain text.
licence_texts() { # catalogue.json.gz output
  gzip -dc "$1" | node -e '
    const c = JSON.parse(require("fs").readFileSync(0, "utf8"));
    const out = [];
    for (const p of c.components) {
      out.push("=".repeat(78), `${p.name} ${p.version || ""}`.trim());
      if (p.website) out.push(p.website);
      for (const l of p.licenses) out.push("", c.licenses[l.license].text.trimEnd());
      for (const n of p.notices || []) out.push("", (typeof n === "string" ? n : n.text || "").trimEnd());
      out.push("");
    }
    process.stdout.write(out.join("\n") + "\n");
  ' > "$2"
}

# The installation folder at `folder` for a built executable: bin/kiv, install.json (every value
# read from the executable's stamp), bin/kiv.sig when KIV_SIGNING_KEY is set, and the files an
# install needs without the source tree. `build` is the build folder the executable came from.
assemble_folder() { # executable folder build
  local exe=$1 folder=$2 build=$3 version identifier
  version=$(stamp_field "$exe" 2) || die "$exe carries no readable release stamp"
  valid_version "$version" || die "$exe carries an invalid version '$version'"
  identifier=$(stamp_field "$exe" 6)
  valid_identifier "$identifier" || die "$exe carries no valid identifier in its stamp ('$identifier'): build it again"
  [ -f "$build/kiv-loaded-libraries" ] || die "$build/kiv-loaded-libraries is missing: is $build the executable's build folder?"
  [ -f "$build/src/licenses/third_party_notices.json.gz" ] || die "$build holds no licence catalogue"
  mkdir -p "$folder/bin" "$folder/share/licenses"
  install -m 0755 "$exe" "$folder/bin/kiv"
  printf '{"identifier": "%s", "executable": "kiv", "version": "%s", "build": "%s"}\n' \
    "$identifier" "$version" "$version" > "$folder/install.json"
  install -m 0755 scripts/install "$folder/install"
  install -m 0644 packaging/kiv.desktop "$folder/share/kiv.desktop"
  install -m 0644 scripts/app-icon.svg "$folder/share/kiv.svg"
  library_list "$exe" "$build/kiv-loaded-libraries" > "$folder/share/libraries"
  licence_texts "$build/src/licenses/third_party_notices.json.gz" "$folder/share/licenses/third-party-notices.txt"
  chmod 0644 "$folder/install.json" "$folder/share/libraries" "$folder/share/licenses/third-party-notices.txt"
  if [ -n "${KIV_SIGNING_KEY:-}" ]; then
    [ -r "$KIV_SIGNING_KEY" ] || die "KIV_SIGNING_KEY names no readable file: $KIV_SIGNING_KEY"
    sign_file "$folder/bin/kiv" "$folder/bin/kiv.sig"
    chmod 0644 "$folder/bin/kiv.sig"
  fi
}

# Configures and builds the release configuration of the program in `build`; the channel comes
# from KIV_UPDATE_BASE_URL and KIV_UPDATE_PUBLIC_KEY when both are set.
build_release() { # build
  local flags=(-DCMAKE_BUILD_TYPE=Release)
  if [ -n "${KIV_UPDATE_BASE_URL:-}" ] && [ -n "${KIV_UPDATE_PUBLIC_KEY:-}" ]; then
    flags+=(-DKIV_DEVELOPMENT_BUILD=OFF "-DKIV_UPDATE_BASE_URL=$KIV_UPDATE_BASE_URL"
      "-DKIV_UPDATE_PUBLIC_KEY=$(realpath "$KIV_UPDATE_PUBLIC_KEY")")
  else
    flags+=(-DKIV_DEVELOPMENT_BUILD=ON -DKIV_UPDATE_BASE_URL= -DKIV_UPDATE_PUBLIC_KEY=)
  fi
  [ -z "${KIV_APP_IDENTIFIER:-}" ] || flags+=("-DKIV_APP_IDENTIFIER=$KIV_APP_IDENTIFIER")
  # shellcheck disable=SC2086 # CMAKE_FLAGS holds several words
  cmake -S . -B "$1" -G Ninja "${flags[@]}" ${CMAKE_FLAGS:-} >/dev/null
  cmake --build "$1" -j "${JOBS:-$(nproc)}" --target kiv
}
