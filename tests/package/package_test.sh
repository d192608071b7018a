#!/usr/bin/env bash
# The Debian package for real, on this machine (as root): build it with
# scripts/package.sh for a signed apt repository (scripts/apt-repo.sh, a
# throw-away key, served on 127.0.0.1), check it with lintian, install it from
# that repository, open a quillmeadow: link with xdg-open under a display,
# refuse a repository whose InRelease was altered, upgrade it from the
# repository while an instance runs (whose page hears of it), remove and purge
# it, and check that nothing of it is left. The app in it is a real Next.js
# app (tests/package/next_fixture.sh), built twice as two versions whose
# pages' scripts differ: an upgrade under a running instance must leave that
# instance on the files it started with. The package is built twice from two
# folders and compared byte for byte. apt reads our repository only,
# with lists and caches of its own. The user's side (home, XDG folders, the
# log) lives in a temporary folder. The package is always purged at the end;
# one left installed by an interrupted run is purged first, one installed by
# anything else is left alone and the test is skipped.
#
# Usage: tests/package/package_test.sh [OUT_DIR]
#   OUT_DIR       where the packages are built (default: build-pkg-test)
# Time limits (seconds) come from the environment: QM_PKG_START_LIMIT (the
# window showing the link, and the page hearing of an upgrade),
# QM_PKG_LOCK_LIMIT (waiting for the package lock).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# The whole test runs under a display: the current one, or a private one.
if [ -z "${DISPLAY:-}" ]; then exec bash "$root/scripts/with-display.sh" bash "$0" "$@"; fi
out=${1:-$root/build-pkg-test}
start_limit=${QM_PKG_START_LIMIT:-120}
lock_limit=${QM_PKG_LOCK_LIMIT:-300}
pkg=quillmeadow-desktop
app_dir=/usr/lib/$pkg
state_dir=/var/lib/$pkg
desktop_id=com.quillmeadow.desktop.desktop
marker=/var/lib/$pkg-package-test.installed

passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok - $*"; }
not_ok() { failed=$((failed + 1)); echo "not ok - $*"; }
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
status() { dpkg-query -W -f='${db:Status-Status}' $pkg 2>/dev/null; }
installed() { [ "$(status)" = installed ]; }
present() { [ -n "$(status)" ] && [ "$(status)" != not-installed ]; }

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package needs root"
  exit 77
fi

# One run at a time on this machine; dpkg itself is locked by others too
# (apt-get of another build), so each dpkg call waits for its lock.
exec 9>/var/lock/$pkg-package-test.lock
flock -w "$lock_limit" 9 || { echo "another package test holds /var/lock/$pkg-package-test.lock"; exit 1; }
dpkg_locked() {
  local deadline=$((SECONDS + lock_limit)) err
  err=$(mktemp)
  while :; do
    if dpkg "$@" 2>"$err"; then cat "$err" >&2; rm -f "$err"; return 0; fi
    if ! grep -q 'lock' "$err" || [ $SECONDS -ge $deadline ]; then cat "$err" >&2; rm -f "$err"; return 1; fi
    sleep 0.5
  done
}

if present; then
  if [ -e "$marker" ]; then
    echo "purging the package left by an interrupted run"
    dpkg_locked -P $pkg >/dev/null
  else
    echo "skipped: $pkg is installed on this machine, not by this test; it is left alone"
    exit 77
  fi
fi
rm -f "$marker"

user=$(mktemp -d /tmp/qm-pkg-user-XXXXXX)
shells=()
repo_server=
cleanup() {
  local pid
  for pid in "${shells[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  [ -z "$repo_server" ] || kill -TERM "$repo_server" 2>/dev/null
  gpgconf --homedir "$user/gnupg" --kill all 2>/dev/null
  if [ -e "$marker" ]; then dpkg_locked -P $pkg >/dev/null 2>&1; rm -f "$marker"; fi
  rm -rf "$user"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The user's side: an ordinary user (nobody), who may write nothing of the
# installed package, with folders of its own and no desktop environment
# (xdg-open and xdg-mime use their generic, desktop-independent way).
export HOME=$user/home XDG_CONFIG_HOME=$user/config XDG_DATA_HOME=$user/data XDG_CACHE_HOME=$user/cache
export XDG_RUNTIME_DIR=$user/runtime
unset XDG_DATA_DIRS XDG_CONFIG_DIRS XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 755 "$user"
chmod 700 "$XDG_RUNTIME_DIR"
chown -R nobody:nogroup "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
as_user() { "${as_user[@]}" "$@"; }
log=$XDG_DATA_HOME/com.quillmeadow.desktop/logs/Quillmeadow.log

# --- 0. The publisher: a throw-away signing key, the repository's server -----
# The server runs from the start, so the port it got is known to the builds.
repo=$user/repo
mkdir -p "$repo" && mkdir -m 700 "$user/gnupg"
gpg --homedir "$user/gnupg" --batch --quiet --passphrase '' \
  --quick-gen-key 'Quillmeadow package test <package-test@quillmeadow.example>' ed25519 sign 1d 2>/dev/null
gpg --homedir "$user/gnupg" --batch --armor --export >"$user/archive-key.asc"
key_fpr=$(gpg --homedir "$user/gnupg" --batch --with-colons --list-keys 2>/dev/null | awk -F: '/^fpr/ {print $10; exit}')
node "$root/tests/package/static_server.mjs" "$repo" >"$user/repo-server.log" 2>&1 &
repo_server=$!
deadline=$((SECONDS + start_limit))
until grep -q '^port ' "$user/repo-server.log" || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
repo_url="http://127.0.0.1:$(sed -n 's/^port //p' "$user/repo-server.log")/"
[ "$repo_url" != "http://127.0.0.1:/" ] || { not_ok "the repository's web server starts"; finish; }
publish() { bash "$root/scripts/apt-repo.sh" --key "$user/gnupg" "$repo" "$@" >>"$out/apt-repo.log" 2>&1; }

# apt with our repository alone, and lists and caches of its own: the
# machine's sources and indexes are not touched. Its sources folder holds
# the package's own entry (once installed; before, the one inside the .deb).
apt_dir=$user/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
chown _apt "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" 2>/dev/null
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt_dir/sources" \
    -o Dir::State::lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o DPkg::Lock::Timeout="$lock_limit" "$@"
}
entry=/etc/apt/sources.list.d/$pkg.sources
keyring=/usr/share/keyrings/$pkg-archive-keyring.gpg

# --- 1. The package, and lintian ---------------------------------------------
# xz at level 1 instead of dpkg-deb's 6: the same format, a minute and a
# half less for each build here, a few MB more.
build() {  # build <revision> <web bundle> [<folder>]: the .deb's path on stdout, the build's output in <folder>/build-<revision>.log
  local where=${3:-$out}
  DPKG_DEB_COMPRESSOR_LEVEL=1 bash "$root/scripts/package.sh" --out "$where" --revision "$1" --web-bundle "$2" \
    --repo-url "$repo_url" --repo-key "$user/archive-key.asc" >"$where/build-$1.log" 2>&1 &&
    tail -n 1 "$where/build-$1.log"
}
mkdir -p "$out"
rm -f "$out/apt-repo.log"
# Versions A and B of the web app.
for mark in A B; do
  bash "$root/tests/package/next_fixture.sh" "$out/next-$mark" $mark >"$out/next-$mark.log" 2>&1 ||
    { tail -n 40 "$out/next-$mark.log"; not_ok "the Next.js app builds as version $mark"; finish; }
done
bundle_a=$(tail -n 1 "$out/next-A.log") bundle_b=$(tail -n 1 "$out/next-B.log")
deb1=$(build 1 "$bundle_a") || { tail -n 40 "$out/build-1.log"; not_ok "scripts/package.sh builds the package"; finish; }
ok "scripts/package.sh builds the package ($(basename "$deb1"), $(du -h "$deb1" | cut -f1))"

# Errors and warnings fail; what the package overrides carries its reason in
# debian/quillmeadow-desktop.lintian-overrides.
lintian --fail-on error,warning "$deb1" >"$out/lintian.txt" 2>&1
lintian_rc=$?
grep -v '^running with root privileges' "$out/lintian.txt"
check "lintian finds no error and no warning" [ "$lintian_rc" -eq 0 ]

# --- 1. Installed: menu entry, scheme handler ---------------------------------
runtime_new_enough() {
  "$app_dir/node" -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 9) ? 0 : 1)'
}
all_icons() {
  local s
  for s in 16 22 24 32 48 64 128 256 512; do [ -s /usr/share/icons/hicolor/${s}x$s/apps/com.quillmeadow.desktop.png ] || return 1; done
  [ -s /usr/share/icons/hicolor/scalable/apps/com.quillmeadow.desktop.svg ]
}
# The libraries that the package's programs and native modules load, as the
# loader finds them, that come neither from the package nor from what it
# depends on, directly or not: what dpkg -i on a fresh Debian 12 would lack.
undeclared_libraries() {
  local deps closure libs owners lib real owner
  deps=$(dpkg-query -W -f='${Depends}' $pkg | sed 's/([^)]*)//g' | tr ',|' '\n\n' | tr -d ' ' | grep -v '^$')
  closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
              --no-breaks --no-replaces --no-enhances $deps 2>/dev/null | grep -v '^ ' | sed 's/:.*//' | sort -u)
  # The ELF files among the package's (a web bundle may hold thousands of files).
  libs=$(dpkg -L $pkg | perl -ne 'chomp; next if -l || !-f; open(my $f, "<", $_) or next;
                                  read($f, my $magic, 4); print "$_\n" if $magic eq "\x7fELF"' |
         while read -r f; do ldd "$f" 2>/dev/null; done |
         awk '/ not found/ {print "not found: " $1; next} /=> \// {print $3}' | sort -u)
  grep '^not found: ' <<<"$libs"
  libs=$(grep -v '^not found: ' <<<"$libs")
  [ -n "$libs" ] || return 0
  # One dpkg -S for all, by the path the loader took and by the real one (/lib is /usr/lib).
  owners=$({ echo "$libs"; while read -r lib; do realpath "$lib"; done <<<"$libs"; } | sort -u |
           xargs -d '\n' dpkg -S 2>/dev/null)
  while read -r lib; do
    real=$(realpath "$lib")
    owner=$(awk -v a="$lib" -v b="$real" '$NF == a || $NF == b {sub(/:.*/, "", $1); print $1; exit}' <<<"$owners")
    [ "$owner" = $pkg ] || grep -qxF "$owner" <<<"$closure" || echo "$lib (${owner:-no package})"
  done <<<"$libs"
}
# The first install: the entry and keyring inside the .deb, the keyring at
# the path where the .deb has it.
publish "$deb1"
check "scripts/apt-repo.sh publishes it in a signed repository" test -s "$repo/dists/stable/InRelease" -a -s "$repo/dists/stable/Release.gpg"
shipped=$user/shipped
dpkg-deb -x "$deb1" "$shipped"
sed "s|^Signed-By: .*|Signed-By: $shipped$keyring|" "$shipped/usr/share/$pkg/$pkg.sources" >"$apt_dir/sources/$pkg.sources"
touch "$marker"
apt_get update >"$user/apt-1.log" 2>&1 && apt_get install $pkg >>"$user/apt-1.log" 2>&1
check "apt-get installs it from its repository with the key it ships (its dependencies already present)" installed
installed || tail -n 20 "$user/apt-1.log" | sed 's/^/  apt: /'
present || rm -f "$marker"
expected_entry="# The Quillmeadow Desktop repository, added by the quillmeadow-desktop package
# and removed with it. Its key is used for this repository only. To stop its
# updates, add \"Enabled: no\"; an entry changed here is kept on upgrades.
Types: deb
URIs: $repo_url
Suites: stable
Components: main
Architectures: $(dpkg --print-architecture)
Signed-By: $keyring"
entry_as_shipped() {
  [ "$(head -n -1 "$entry")" = "$expected_entry" ] &&
    [ "$(tail -n 1 "$entry")" = "# sha256 of the lines above, as the package wrote them: $(printf '%s\n' "$expected_entry" | sha256sum | cut -d ' ' -f 1)" ]
}
check "it adds its deb822 source entry to apt's sources" entry_as_shipped
keyring_is_the_key() {
  [ "$(head -c 1 "$keyring")" != - ] &&
    [ "$(gpg --homedir "$user/gnupg" --batch --with-colons --show-keys "$keyring" 2>/dev/null | awk -F: '/^fpr/ {print $10}')" = "$key_fpr" ]
}
check "its keyring is the repository's key alone, in binary form" keyring_is_the_key
ln -sf "$entry" "$apt_dir/sources/$pkg.sources"
undeclared=$(undeclared_libraries)
check "every library its programs load comes from it or what it depends on" [ -z "$undeclared" ]
[ -n "$undeclared" ] && echo "$undeclared" | head -n 10 | sed 's/^/  undeclared: /'
# The window's part is loaded from memory, where ldd cannot see it.
window_libraries_declared() {
  local deps
  deps=$(dpkg-query -W -f='${Depends}' $pkg)
  grep -q 'libgtk-3-0' <<<"$deps" && grep -q 'libwebkit2gtk-4.1-0' <<<"$deps"
}
check "the window's libraries, GTK and WebKitGTK, are among its dependencies" window_libraries_declared
check "the launcher on the PATH is a relative link to the program" [ "$(readlink /usr/bin/$pkg)" = "../lib/$pkg/$pkg" ]
check "the shipped runtime is Node.js 20.9 or newer" runtime_new_enough
check "desktop-file-validate passes the installed desktop entry" desktop-file-validate /usr/share/applications/$desktop_id
check "appstreamcli validates the installed metainfo" \
  appstreamcli validate --no-net --pedantic /usr/share/metainfo/com.quillmeadow.desktop.metainfo.xml
check "the desktop database names the entry for quillmeadow: links" \
  grep -qxF "x-scheme-handler/quillmeadow=$desktop_id;" /usr/share/applications/mimeinfo.cache
check "xdg-mime query default x-scheme-handler/quillmeadow names it" \
  [ "$(as_user xdg-mime query default x-scheme-handler/quillmeadow)" = "$desktop_id" ]
check "every size of the icon is in the hicolor theme" all_icons

# --- 2. xdg-open with a link ----------------------------------------------------
# Two links at once: each starts its own instance with its own link; the page
# of each reads its link through deep-link:get_current and tells the demo
# server, whose output goes to the user's log.
opened() { grep -qF "[next] opened with \"quillmeadow://open/item?id=$1\"" "$log" 2>/dev/null; }
both_opened() { opened 1 && opened 2; }
openers=()
for i in 1 2; do
  "${as_user[@]}" xdg-open "quillmeadow://open/item?id=$i" >"$user/xdg-open-$i.out" 2>&1 &
  openers+=($!)
done
deadline=$((SECONDS + start_limit))
until both_opened || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
# xdg-open (setpriv execs it) waits for the program it started: its child is the shell.
seen=$user/shells.txt
for i in 1 2; do
  shell=$(ps -o pid= --ppid "${openers[$((i - 1))]}" | tr -d ' ' | head -n 1)
  [ -n "$shell" ] || continue
  shells+=("$shell")
  {
    echo "shell $i: $(readlink "/proc/$shell/exe")"
    echo "shell $i arguments: $(tr '\0' '\n' <"/proc/$shell/cmdline" | tail -n +2 | paste -sd ' ')"
    for child in $(ps -o pid= --ppid "$shell"); do echo "shell $i child: $(readlink "/proc/$child/exe")"; done
  } >>"$seen"
done
check "both pages read their own link through deep-link:get_current" both_opened
for shell in "${shells[@]}"; do kill -TERM "$shell" 2>/dev/null; done
for pid in "${openers[@]}"; do wait "$pid"; done
shells=()
grep -E 'opened with|spawning Node|ERROR' "$log" 2>/dev/null | head -n 20 | sed 's/^/  log: /'
sed 's/^/  /' "$seen" 2>/dev/null
check "xdg-open started the installed program" grep -qxF "shell 1: $app_dir/$pkg" "$seen"
check "it got the link as its only argument" grep -qxF "shell 1 arguments: quillmeadow://open/item?id=1" "$seen"
check "the second link started a second instance" grep -qxF "shell 2: $app_dir/$pkg" "$seen"
check "the second instance got the second link" grep -qxF "shell 2 arguments: quillmeadow://open/item?id=2" "$seen"
check "started through the link on the PATH, it runs the node beside its real file" grep -qxF "shell 1 child: $app_dir/node" "$seen"
check "... and the guard of Node's process group beside it" grep -qxF "shell 1 child: $app_dir/qm-server-guard" "$seen"
check "... on the bundle beside it" grep -qF "spawning Node on port" "$log"
version1=$(dpkg-deb -f "$deb1" Version)
check "... in the copy of its version's server files" grep -qF "cwd=\"$state_dir/versions/$version1/standalone\"" "$log"
check "... hard links to the package's own files" \
  test "$state_dir/versions/$version1/standalone/apps/web/server.js" -ef "$app_dir/resources/standalone/apps/web/server.js"
compile_cache=$XDG_CACHE_HOME/com.quillmeadow.desktop/node-compile-cache
check "Node kept the code it compiled in the user's cache folder" [ -n "$(ls -A "$compile_cache" 2>/dev/null)" ]
app_data=$XDG_DATA_HOME/com.quillmeadow.desktop app_cache=$XDG_CACHE_HOME/com.quillmeadow.desktop
check "the web view keeps its data in the user's app folder" [ -d "$app_data/webview" ]
check "the server's usual port is recorded there" grep -qxE '[0-9]+' "$app_data/server-port"
private_folders() {
  local d
  for d in "$app_data" "$app_data/logs" "$app_data/webview" "$app_cache" "$app_cache/webview"; do
    [ "$(stat -c %a "$d")" = 700 ] || return 1
  done
}
check "the app's folders are the user's alone (0700)" private_folders
log_private() { ! setpriv --reuid=daemon --regid=daemon --clear-groups test -r "$log"; }
check "another user cannot read the log" log_private
check "nothing is kept under the program's name" test ! -e "$XDG_DATA_HOME/$pkg" -a ! -e "$XDG_CACHE_HOME/$pkg"

# --- 4. Upgrade to a rebuilt package, remove, purge -----------------------------
upgraded() { [ "$(dpkg-query -W -f='${Version} ${db:Status-Status}' $pkg)" = "$(dpkg-deb -f "$deb2" Version) installed" ]; }
removed() { case "$(status)" in config-files|not-installed|'') return 0 ;; esac; return 1; }
purged() { ! present; }
# What of the package is still on disk: its files and links, and its folders
# that no other package holds (/usr/share/icons/hicolor/16x16/apps is shared).
left_behind() {
  local f
  while read -r f; do
    [ "$f" = /. ] && continue
    if [ -L "$f" ] || { [ -e "$f" ] && [ ! -d "$f" ]; }; then echo "$f"
    elif [ -d "$f" ] && [ -z "$(dpkg -S "$f" 2>/dev/null)" ]; then echo "$f/"
    fi
  done <<<"$files"
}
unregistered() { ! grep -q quillmeadow /usr/share/applications/mimeinfo.cache && [ -z "$(as_user xdg-mime query default x-scheme-handler/quillmeadow)" ]; }

deb2=$(build 2 "$bundle_b") || { tail -n 40 "$out/build-2.log"; not_ok "the package rebuilds as revision 2"; finish; }
version2=$(dpkg-deb -f "$deb2" Version)
on_version1() { [ "$(dpkg-query -W -f='${Version} ${db:Status-Status}' $pkg)" = "$version1 installed" ]; }

# Revision 2 published, but InRelease altered on the way: apt refuses the
# repository, keeps what it had, and installs nothing from it (Release.gpg,
# still good, does not stand in for it).
publish "$deb2"
sed -i 's/^Date: .*/Date: Fri, 01 Jan 2038 00:00:00 +0000/' "$repo/dists/stable/InRelease"
apt_get update --error-on=any >"$user/apt-bad.log" 2>&1
bad_rc=$?
refused() { [ "$bad_rc" -ne 0 ] && grep -q 'BADSIG' "$user/apt-bad.log"; }
check "apt refuses the repository whose InRelease was altered" refused
apt_get install --only-upgrade $pkg >>"$user/apt-bad.log" 2>&1
check "... and installs nothing from it" on_version1

# Published again, signed, and installed while an instance runs: its page
# hears of it, and its server goes on serving version A's files, every one.
publish "$deb2"
updated() { grep -qF "[next] updated to \"$version2\"" "$log" 2>/dev/null; }
told="version $version2 of the app is installed now (this instance is $version1): the page is told (app-updated)"
# Whether the log has `text` after its first `from` lines.
logged_after() { tail -n +"$(($1 + 1))" "$log" 2>/dev/null | grep -qF "$2"; }
wait_logged() {  # wait_logged <from line> <text>
  local deadline=$((SECONDS + start_limit))
  until logged_after "$1" "$2" || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
  logged_after "$1" "$2"
}
before=$(wc -l <"$log")
"${as_user[@]}" /usr/bin/$pkg "quillmeadow://open/item?id=3" >"$user/instance-3.out" 2>&1 &
shells+=($!)
wait_logged "$before" '[next] hydrated "home A bridge"'
check "an instance of version A runs, its page hydrated and listening" opened 3
port=$(tail -n +"$((before + 1))" "$log" | sed -n 's/.*Next.js server ready on 127\.0\.0\.1:\([0-9]*\)$/\1/p' | head -n 1)
# The scripts a page of the running server names, one path a line.
page_scripts() { curl -sf "http://127.0.0.1:$port/$1" | grep -o 'src="/_next/static/[^"]*\.js"' | sed 's/^src="//; s/"$//' | sort -u; }
scripts_a=$(page_scripts "")
mkdir -p "$user/scripts-a"
for script in $scripts_a; do curl -sf -o "$user/scripts-a/$(basename "$script")" "http://127.0.0.1:$port$script"; done
check "its page names scripts, and its server serves them" [ -n "$scripts_a" -a "$(ls "$user/scripts-a" | wc -l)" = "$(wc -w <<<"$scripts_a")" ]

{ apt_get update && apt_get install --only-upgrade $pkg; } >"$user/apt-2.log" 2>&1
check "apt-get update and install --only-upgrade upgrade it from the repository" upgraded
upgraded || tail -n 20 "$user/apt-2.log" | sed 's/^/  apt: /'
deadline=$((SECONDS + start_limit))
until updated || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
check "the running instance's page gets app-updated with the new version (and its server still answers)" updated
check "the log says the page was told" grep -qF "$told" "$log"
not_in_b() { cd "$user/scripts-a" && ls | while read -r f; do [ -e "$app_dir/resources/standalone/apps/web/.next/static/chunks/$f" ] || echo "$f"; done; }
check "version B lacks scripts that A's page names" [ -n "$(not_in_b)" ]
same_as_a() {
  local script
  for script in $scripts_a; do
    curl -sf "http://127.0.0.1:$port$script" | cmp -s - "$user/scripts-a/$(basename "$script")" || return 1
  done
}
check "the running server serves every script its page named with A's bytes" same_as_a
servable() {  # servable <route>: rendered, and every script it names served
  local script list
  list=$(page_scripts "$1") && [ -n "$list" ] || return 1
  for script in $list; do curl -sf -o /dev/null "http://127.0.0.1:$port$script" || return 1; done
}
check "a route not visited before the upgrade renders with scripts the server serves" servable about
check "... and it is A's page" eval 'curl -sf "http://127.0.0.1:$port/about" | grep -q "About the fixture <!-- -->A<"'
# The page goes to that route and home again: each loads, hydrates, and reaches the bridge.
before=$(wc -l <"$log")
curl -sf -X POST --data about "http://127.0.0.1:$port/api/go"
wait_logged "$before" '[next] hydrated "about A bridge"'
check "the page goes there: A's page hydrates and reaches the bridge" logged_after "$before" '[next] hydrated "about A bridge"'
# /about goes home at once: the home page's line follows the about page's.
about_at=$(tail -n +"$((before + 1))" "$log" | grep -nF '[next] hydrated "about A bridge"' | head -n 1 | cut -d: -f1)
before=$((before + ${about_at:-0}))
wait_logged "$before" '[next] hydrated "home A bridge"'
check "... and home again, loaded anew" logged_after "$before" '[next] hydrated "home A bridge"'
logged_after "$before" '[next] hydrated "home A bridge"' || tail -n +"$((before + 1))" "$log" | grep -F hydrated | sed 's/^/  log: /'

# A new start shows B, while A's instance runs on.
before=$(wc -l <"$log")
"${as_user[@]}" /usr/bin/$pkg "quillmeadow://open/item?id=4" >"$user/instance-4.out" 2>&1 &
shells+=($!)
wait_logged "$before" '[next] hydrated "home B bridge"'
check "a new start shows version B" logged_after "$before" '[next] hydrated "home B bridge"'
check "both versions' files are kept while both run" test -f "$state_dir/versions/$version1/complete" -a -f "$state_dir/versions/$version2/complete"
for shell in "${shells[@]}"; do kill -TERM "$shell" 2>/dev/null; wait "$shell"; done
shells=()
check "A's files stay until the next upgrade runs" test -d "$state_dir/versions/$version1"
dpkg_locked -i "$deb2" >"$user/dpkg-again.log" 2>&1
check "... which removes them, no instance using them" [ "$(ls "$state_dir/versions")" = "$version2" ]
grep -q "removed the files of version $version1, no longer in use" "$user/dpkg-again.log" || sed 's/^/  dpkg: /' "$user/dpkg-again.log"

# A start whose version's files are not whole says so, once, and runs no server.
mv "$state_dir/versions/$version2/complete" "$state_dir/versions/$version2/complete.away"
before=$(wc -l <"$log")
"${as_user[@]}" /usr/bin/$pkg >"$user/instance-5.out" 2>&1 &
shells+=($!)
failure="[sidecar] failed to start: the server's files of version $version2 are missing or incomplete in $state_dir/versions/$version2: install the package again"
wait_logged "$before" "$failure"
check "a start that finds its version's files damaged says so in one failure record" \
  eval '[ "$(tail -n +"$((before + 1))" "$log" | grep -cF "[sidecar] failed to start")" = 1 ] && logged_after "$before" "$failure"'
for shell in "${shells[@]}"; do kill -TERM "$shell" 2>/dev/null; wait "$shell"; done
shells=()
mv "$state_dir/versions/$version2/complete.away" "$state_dir/versions/$version2/complete"
check "the entry is the package's still" entry_as_shipped
files=$(dpkg -L $pkg)
missing=$(while read -r f; do [ -e "$f" ] || [ -L "$f" ] || echo "$f"; done <<<"$files")
check "every file the package lists is there after the upgrade" [ -z "$missing" ]
[ -n "$missing" ] && echo "$missing" | head -n 5 | sed 's/^/  missing: /'

dpkg_locked -r $pkg >/dev/null
check "dpkg -r removes it" removed
check "... with its source entry and keyring" test ! -e "$entry" -a ! -e "$keyring"
left=$(left_behind)
check "dpkg -r leaves no file or folder of the package behind" [ -z "$left" ]
check "... nor the copies of its versions' server files" test ! -e "$state_dir"
[ -n "$left" ] && echo "$left" | head -n 10 | sed 's/^/  left: /'
check "the desktop database no longer names it" unregistered
# Without conffiles dpkg -r has already forgotten it; dpkg -P is for what is left.
! present || dpkg_locked -P $pkg >/dev/null
purged && rm -f "$marker"
check "dpkg -P purges it" purged
check "... and nothing of it is left in $state_dir" test ! -e "$state_dir"
check "nothing of its apt source is left" test -z "$(ls -d "$entry"* "$keyring"* 2>/dev/null)"

# An entry of the administrator's own at that path (another keyring) is
# neither replaced by an install nor taken by a removal.
foreign="Types: deb
URIs: https://mirror.example/quillmeadow/
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/mirror-keyring.gpg"
printf '%s\n' "$foreign" >"$entry"
touch "$marker"
dpkg_locked -i "$deb2" >/dev/null 2>&1
check "an administrator's entry at the path is kept when the package is installed" [ "$(cat "$entry")" = "$foreign" ]
dpkg_locked -P $pkg >/dev/null 2>&1
purged && rm -f "$marker"
check "... and when it is purged" [ "$(cat "$entry" 2>/dev/null)" = "$foreign" ]
rm -f "$entry"
check "the user's log stays" [ -s "$log" ]

# --- 5. Reproducible: revision 2 again, from another folder, at another time --
again=$out/again
rm -rf "$again" && mkdir -p "$again"
if deb2_again=$(build 2 "$bundle_b" "$again"); then
  check "the package built again from another folder is the same, byte for byte" cmp -s "$deb2" "$deb2_again"
  if ! cmp -s "$deb2" "$deb2_again"; then
    dpkg-deb -R "$deb2" "$again/first" && dpkg-deb -R "$deb2_again" "$again/second"
    diff -rq "$again/first" "$again/second" | head -n 10 | sed 's/^/  /'
  fi
else
  tail -n 40 "$again/build-2.log"
  not_ok "the package builds again from another folder"
fi

finish
