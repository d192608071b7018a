#!/usr/bin/env bash
# Makes a signed apt repository of built packages, or adds packages to one,
# with Debian's own tools: apt-ftparchive writes the indexes and the Release
# file, gpg signs it. Serve OUT_DIR as it is with any web server, and build the
# package with its address and key (scripts/package.sh --repo-url URL
# --repo-key OUT_DIR/quillmeadow-desktop-archive-key.asc) so that installed
# copies take their updates from it.
#
# Usage: scripts/apt-repo.sh --key HOME_OR_FILE [--key-id ID] [--suite SUITE] OUT_DIR DEB...
#   --key HOME_OR_FILE  the publisher's signing key: a GnuPG home folder that
#                       holds it, or a file with the secret key
#   --key-id ID         which key of the home signs (default: gpg's default key)
#   --suite SUITE       the suite (default: stable), the one the package's
#                       source entry names (scripts/package.sh --repo-suite)
#
# What apt reads from OUT_DIR:
#   pool/main/<p>/<package>/<package>_<version>_<arch>.deb
#   dists/<suite>/main/binary-<arch>/Packages, Packages.gz
#   dists/<suite>/Release       sizes and hashes of the indexes
#   dists/<suite>/InRelease     Release, clear-signed
#   dists/<suite>/Release.gpg   Release's detached signature
# and quillmeadow-desktop-archive-key.asc, the signing key's public half.
# Packages published before stay in the pool and the indexes: apt installs
# the newest version and can still fetch the others.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "apt-repo.sh: $*" >&2; exit 1; }

key= key_id= suite=stable args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || fail "--key needs a GnuPG home or a key file"; key=$2; shift 2 ;;
    --key-id) [ $# -ge 2 ] || fail "--key-id needs a key"; key_id=$2; shift 2 ;;
    --suite) [ $# -ge 2 ] || fail "--suite needs a name"; suite=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) fail "unknown option: $1 (see --help)" ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 2 ] || fail "give the repository's folder and at least one package (see --help)"
out=${args[0]} debs=("${args[@]:1}")
[ -n "$key" ] || fail "--key is needed: a repository is only of use signed"
LC_ALL=C grep -qxE '[A-Za-z0-9][A-Za-z0-9._-]{0,63}' <<<"$suite" || fail "--suite must be a name of letters, digits and . _ -: $suite"
for tool in apt-ftparchive gpg gpgv; do
  command -v $tool >/dev/null || fail "$tool is missing: install apt-utils and gnupg (bash scripts/install-deps.sh package)"
done

# The signing key: the publisher's own home, or a private one for a key file.
workdir=$(mktemp -d)
trap 'gpgconf --homedir "$workdir/gnupg" --kill all 2>/dev/null; rm -rf "$workdir"' EXIT
if [ -d "$key" ]; then
  gnupg_home=$(realpath "$key")
elif [ -f "$key" ]; then
  gnupg_home=$workdir/gnupg
  mkdir -m 700 "$gnupg_home"
  gpg --homedir "$gnupg_home" --batch --quiet --import "$key" 2>/dev/null || fail "gpg cannot import $key"
else
  fail "no GnuPG home or key file $key"
fi
signer=$(gpg --homedir "$gnupg_home" --batch --with-colons --list-secret-keys ${key_id:+"$key_id"} 2>/dev/null |
         awk -F: '/^fpr/ {print $10; exit}')
[ -n "$signer" ] || fail "$key holds no secret key${key_id:+ $key_id} to sign with"
gpg_sign=(gpg --homedir "$gnupg_home" --batch --yes --digest-algo SHA512 --local-user "$signer")

# Each package into the pool, where a package of the same name, version and
# architecture must be this very file (apt's users may have fetched it).
mkdir -p "$out"
out=$(realpath "$out")
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "no package $deb"
  name=$(dpkg-deb -f "$deb" Package 2>/dev/null) || fail "$deb is not a Debian package"
  version=$(dpkg-deb -f "$deb" Version) arch=$(dpkg-deb -f "$deb" Architecture)
  LC_ALL=C grep -qxE '[a-z0-9][a-z0-9+.-]+' <<<"$name" || fail "$deb has no usable package name"
  dir="$out/pool/main/${name:0:1}/$name"
  target="$dir/${name}_${version#*:}_$arch.deb"
  mkdir -p "$dir"
  if [ -e "$target" ]; then
    cmp -s "$deb" "$target" || fail "$(basename "$target") in the pool is another build: give this one another version (scripts/package.sh --revision)"
  else
    cp "$deb" "$target.tmp" && mv "$target.tmp" "$target"
  fi
  echo "published $name $version ($arch)"
done

# The indexes, one per architecture of the pool's packages ("all" goes into each).
cd "$out"
archs=$(find pool -name '*.deb' -exec dpkg-deb -f {} Architecture \; | sort -u | grep -vx all || true)
[ -n "$archs" ] || archs=$(dpkg --print-architecture)
dist=dists/$suite
rm -rf "$dist"
for arch in $archs; do
  mkdir -p "$dist/main/binary-$arch"
  apt-ftparchive --arch "$arch" packages pool >"$dist/main/binary-$arch/Packages"
  gzip -9 -n -k "$dist/main/binary-$arch/Packages"
done
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=Quillmeadow \
  -o "APT::FTPArchive::Release::Label=Quillmeadow Desktop" \
  -o APT::FTPArchive::Release::Suite="$suite" \
  -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Architectures="$(echo $archs)" \
  -o APT::FTPArchive::Release::Components=main \
  release "$dist" >"$workdir/Release"
mv "$workdir/Release" "$dist/Release"
"${gpg_sign[@]}" --clearsign --output "$dist/InRelease" "$dist/Release"
"${gpg_sign[@]}" --armor --detach-sign --output "$dist/Release.gpg" "$dist/Release"

# The public key beside the repository, and a check of both signatures with it alone.
gpg --homedir "$gnupg_home" --batch --armor --export "$signer" >quillmeadow-desktop-archive-key.asc
gpg --homedir "$gnupg_home" --batch --export "$signer" >"$workdir/keyring.gpg"
gpgv --keyring "$workdir/keyring.gpg" "$dist/InRelease" 2>/dev/null || fail "the new InRelease does not verify with the exported key"
gpgv --keyring "$workdir/keyring.gpg" "$dist/Release.gpg" "$dist/Release" 2>/dev/null ||
  fail "the new Release.gpg does not verify with the exported key"
echo "signed $out/$dist/Release with $signer"
