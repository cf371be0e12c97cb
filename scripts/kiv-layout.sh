# shellcheck shell=bash
# The installation layout the updater reads, shared by scripts/install and scripts/release
# (sourced, not run). An installation folder holds the executable at bin/kiv, its detached
# signature at bin/kiv.sig when a signing key is given, and install.json.

KIV_STAMP_SECTION=.kiv_stamp
# shellcheck disable=SC2034 # used by the scripts that source this file
KIV_PLATFORM=linux-x86_64
KIV_IDENTIFIER_DEFAULT=org.example.kiv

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

# One field of an executable's stamp: 1 kind, 2 version, 3 base address, 4 public key, 5 CA file.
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

# Writes a release's version and update channel into a copy of a built executable. A
# certificate file makes it a test release, for a test's own server: a public release trusts
# the system's certificates, and the program ignores a certificate file in its stamp.
stamp_executable() { # executable version base_url public_key_file [test_ca_file]
  local exe=$1 version=$2 base=$3 key_file=$4 ca=${5:-} kind=release size offset payload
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
  { printf 'kiv-stamp-1\0%s\0%s\0%s\0' "$kind" "$version" "$base"; cat "$key_file"; printf '\0%s\0' "$ca"; } > "$payload"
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

# Checks a signature against the publisher's public key, so a release is never signed by a key
# the program does not pin.
verify_file() { # file signature public_key_file what
  local home
  home=$(mktemp -d)
  if ! rnp --homedir "$home" --keyfile "$3" --verify "$2" --source "$1" >/dev/null 2>&1; then
    rm -rf "$home"
    die "the signature of the $4 does not match KIV_UPDATE_PUBLIC_KEY: is KIV_SIGNING_KEY its secret key?"
  fi
  rm -rf "$home"
}

json_string() {
  node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"
}

# The installation folder at `folder` for a built executable: bin/kiv, install.json, and
# bin/kiv.sig when KIV_SIGNING_KEY is set.
assemble_folder() { # executable folder
  local exe=$1 folder=$2 version
  version=$(stamp_field "$exe" 2) || die "$exe carries no readable release stamp"
  valid_version "$version" || die "$exe carries an invalid version '$version'"
  mkdir -p "$folder/bin"
  install -m 0755 "$exe" "$folder/bin/kiv"
  printf '{"identifier": %s, "executable": "kiv", "version": "%s", "build": "%s"}\n' \
    "$(json_string "${KIV_APP_IDENTIFIER:-$KIV_IDENTIFIER_DEFAULT}")" "$version" "$version" > "$folder/install.json"
  chmod 0644 "$folder/install.json"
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
