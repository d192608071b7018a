#!/usr/bin/env bash
# Makes a signed apt repository of built packages, or adds packages to one,
# with Debian's own tools: apt-ftparchive writes the indexes and the Release
# file, gpg signs it. Serve OUT_DIR as it is with any web server, and build the
# package with its address and key (scripts/package.sh --repo-url URL
# --repo-key OUT_DIR/quillmeadow-desktop-archive-key.asc) so that installed
# copies take their updates from it.
#
# Usage: scripts/apt-repo.sh --key HOME_OR_FILE [--key-id ID] [--new-key] [--suite SUITE] OUT_DIR DEB...
#   --key HOME_OR_FILE  the publisher's signing key: a GnuPG home folder that
#                       holds it, or a file with the secret key
#   --key-id ID         which key of the home signs (default: its first secret key)
#   --new-key           sign with a key other than the one published in OUT_DIR
#                       (installed copies trust only the key they shipped with)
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

key= key_id= new_key= suite=stable args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || fail "--key needs a GnuPG home or a key file"; key=$2; shift 2 ;;
    --key-id) [ $# -ge 2 ] || fail "--key-id needs a key"; key_id=$2; shift 2 ;;
    --new-key) new_key=1; shift ;;
    --suite) [ $# -ge 2 ] || fail "--suite needs a name"; suite=$2; shift 2 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) fail "unknown option: $1 (see --help)" ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 2 ] || fail "give the repository's folder and at least one package (see --help)"
out=${args[0]} debs=("${args[@]:1}")
[ -n "$key" ] || fail "--key is needed: a repository is only of use signed"
[ "$(printf '%s' "$suite" | wc -l)" -eq 0 ] && LC_ALL=C grep -qxE '[A-Za-z0-9][A-Za-z0-9._-]{0,63}' <<<"$suite" || fail "--suite must be a name of letters, digits and . _ -: $suite"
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

mkdir -p "$out"
out=$(realpath "$out")

# The key: installed copies trust only the one published with the repository.
published_key=quillmeadow-desktop-archive-key.asc
if [ -f "$out/$published_key" ] && [ -z "$new_key" ] &&
   ! gpg --homedir "$gnupg_home" --batch --with-colons --show-keys "$out/$published_key" 2>/dev/null | grep -q "^fpr:.*:$signer:\$"; then
  fail "$signer is not the key published in $out/$published_key: installed copies would refuse the repository (--new-key to sign with it anyway)"
fi

# Each package into the pool, where a package of the same name, version and
# architecture must be this very file (apt's users may have fetched it).
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "no package $deb"
  name=$(dpkg-deb -f "$deb" Package 2>/dev/null) || fail "$deb is not a Debian package"
  version=$(dpkg-deb -f "$deb" Version) arch=$(dpkg-deb -f "$deb" Architecture)
  for field in "$name" "$version" "$arch"; do
    [ "$(printf '%s' "$field" | wc -l)" -eq 0 ] || fail "$deb has a control field of several lines"
  done
  LC_ALL=C grep -qxE '[a-z0-9][a-z0-9+.-]+' <<<"$name" || fail "$deb has no usable package name"
  LC_ALL=C grep -qxE '([0-9]+:)?[0-9][A-Za-z0-9.+~-]*' <<<"$version" || fail "$deb has no usable version"
  LC_ALL=C grep -qxE '[a-z0-9][a-z0-9-]*' <<<"$arch" || fail "$deb has no usable architecture"
  dir="$out/pool/main/${name:0:1}/$name"
  target="$dir/${name}_${version#*:}_$arch.deb"
  mkdir -p "$dir"
  if [ -e "$target" ]; then
    cmp -s "$deb" "$target" || fail "$(basename "$target") in the pool is another build: give this one another version (scripts/package.sh --revision)"
  else
    cp "$deb" "$target.tmp" || fail "cannot copy $deb into the pool"
    mv "$target.tmp" "$target"
  fi
  echo "published $name $version ($arch)"
done

# The indexes, one per architecture of the pool's packages ("all" goes into
# each), made and signed beside the published suite, which they replace only
# once they verify: a failure leaves the published one as it was.
cd "$out"
archs=$(find pool -name '*.deb' -exec dpkg-deb -f {} Architecture \; | sort -u | grep -vx all || true)
[ -n "$archs" ] || archs=$(dpkg --print-architecture)
dist=dists/$suite staging=dists/.$suite.new
rm -rf "$staging"
for arch in $archs; do
  mkdir -p "$staging/main/binary-$arch"
  apt-ftparchive --arch "$arch" packages pool >"$staging/main/binary-$arch/Packages"
  gzip -9 -n -k "$staging/main/binary-$arch/Packages"
done
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=Quillmeadow \
  -o "APT::FTPArchive::Release::Label=Quillmeadow Desktop" \
  -o APT::FTPArchive::Release::Suite="$suite" \
  -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Architectures="$(echo $archs)" \
  -o APT::FTPArchive::Release::Components=main \
  release "$staging" >"$workdir/Release"
mv "$workdir/Release" "$staging/Release"
"${gpg_sign[@]}" --clearsign --output "$staging/InRelease" "$staging/Release"
"${gpg_sign[@]}" --armor --detach-sign --output "$staging/Release.gpg" "$staging/Release"

# Both signatures checked with the public key alone, then the suite and the key published.
gpg --homedir "$gnupg_home" --batch --export "$signer" >"$workdir/keyring.gpg"
gpgv --keyring "$workdir/keyring.gpg" "$staging/InRelease" 2>/dev/null || fail "the new InRelease does not verify with the exported key"
gpgv --keyring "$workdir/keyring.gpg" "$staging/Release.gpg" "$staging/Release" 2>/dev/null ||
  fail "the new Release.gpg does not verify with the exported key"
gpg --homedir "$gnupg_home" --batch --armor --export "$signer" >"$published_key.tmp"
rm -rf "dists/.$suite.old"
[ ! -e "$dist" ] || mv "$dist" "dists/.$suite.old"
mv "$staging" "$dist"
rm -rf "dists/.$suite.old"
mv "$published_key.tmp" "$published_key"
echo "signed $out/$dist/Release with $signer"
