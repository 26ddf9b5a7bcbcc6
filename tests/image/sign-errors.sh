#!/usr/bin/env bash
# tools/image/sign.sh on bad keys and certificates, and two signings of the
# same output at once. Throwaway key pairs are made with openssl in a
# temporary directory; every case checks the exit status, that the message is
# one line saying what is wrong, and that no output was left behind.
# Usage: sign-errors.sh <sign.sh> <application.efi>
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: $0 <sign.sh> <application.efi>" >&2; exit 2; }
sign=$1
efi=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sign-errors.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Pairs: a plain one, an encrypted one, and a certificate of another key.
new_pair() { # <key> <cert> [openssl req options...]
  local key=$1 cert=$2
  shift 2
  openssl req -x509 -newkey rsa:2048 -days 1 -subj "/CN=sign-errors test" -keyout "$key" -out "$cert" "$@" 2>/dev/null
}
new_pair "$work/plain.key" "$work/plain.pem" -noenc
new_pair "$work/locked.key" "$work/locked.pem" -passout pass:open-sesame
new_pair "$work/other.key" "$work/other.pem" -noenc
mkdir "$work/keydir"
echo "not a key" > "$work/garbage.key"
cp "$efi" "$work/app.efi"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# name | KEY | CERT | KEY_PASSPHRASE (- for unset) | exit status | message (grep -E)
cases=(
  "mismatched pair|$work/plain.key|$work/other.pem|-|2|the key .*/plain.key does not match the certificate .*/other.pem$"
  "KEY without CERT|$work/plain.key|-|-|2|KEY and CERT go together: give both or neither$"
  "CERT without KEY|-|$work/plain.pem|-|2|KEY and CERT go together: give both or neither$"
  "encrypted key, no passphrase|$work/locked.key|$work/locked.pem|-|2|the key .*/locked.key is encrypted: give its passphrase in KEY_PASSPHRASE"
  "encrypted key, empty passphrase|$work/locked.key|$work/locked.pem||2|the key .*/locked.key is encrypted: give its passphrase in KEY_PASSPHRASE"
  "encrypted key, wrong passphrase|$work/locked.key|$work/locked.pem|wrong|2|wrong KEY_PASSPHRASE for the key .*/locked.key$"
  "directory as KEY|$work/keydir|$work/plain.pem|-|2|KEY .*/keydir is a directory, not a key file$"
  "directory as CERT|$work/plain.key|$work/keydir|-|2|CERT .*/keydir is a directory, not a certificate file$"
  "missing key|$work/none.key|$work/plain.pem|-|2|cannot read the key .*/none.key$"
  "not a key|$work/garbage.key|$work/plain.pem|-|2|.*/garbage.key is not a PEM private key$"
  "key as certificate|$work/plain.key|$work/plain.key|-|2|.*/plain.key is not a PEM certificate$"
  "plain pair|$work/plain.key|$work/plain.pem|-|0|^Signed "
  "encrypted pair|$work/locked.key|$work/locked.pem|open-sesame|0|^Signed "
  # make passes its settings empty when they are not given: the packaged pair.
  "packaged pair, settings empty||||0|^Signed .* with /usr/share/ovmf/PkKek-1-snakeoil.pem"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name key cert passphrase want_status want_message <<<"$row"
  out=$work/out-${name//[^a-z]/_}
  env_args=(-u KEY -u CERT -u KEY_PASSPHRASE)
  [ "$key" != - ] && env_args+=("KEY=$key")
  [ "$cert" != - ] && env_args+=("CERT=$cert")
  [ "$passphrase" != - ] && env_args+=("KEY_PASSPHRASE=$passphrase")
  status=0
  env "${env_args[@]}" "$sign" "$work/app.efi" "$out/signed.efi" "$out/signed.img" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
  if [ "$want_status" -eq 0 ]; then
    message=$(cat "$work/stdout")
    [ "$status" -eq 0 ] || fail "$name: exit $status, want 0: $(cat "$work/stderr")"
    sbverify --cert "${cert:-/usr/share/ovmf/PkKek-1-snakeoil.pem}" "$out/signed.efi" >/dev/null 2>&1 || fail "$name: the signed image does not verify"
    [ -s "$out/signed.img" ] || fail "$name: no disk image"
  else
    message=$(cat "$work/stderr")
    [ "$status" -eq "$want_status" ] || fail "$name: exit $status, want $want_status"
    [ -z "$(cat "$work/stdout")" ] || fail "$name: wrote to standard output: $(cat "$work/stdout")"
    [ ! -e "$out/signed.efi" ] && [ ! -e "$out/signed.img" ] || fail "$name: left an output behind"
  fi
  [ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || fail "$name: not one line: $message"
  printf '%s\n' "$message" | grep -Eq -- "$want_message" || fail "$name: message '$message' does not match '$want_message'"
done

# Two signings of one output at once, several times over: both succeed, the
# result verifies, and no temporary file is left beside it.
concurrent=$work/concurrent
for round in 1 2 3; do
  pids=()
  for n in 1 2; do
    KEY=$work/plain.key CERT=$work/plain.pem \
      "$sign" "$work/app.efi" "$concurrent/signed.efi" "$concurrent/signed.img" >/dev/null 2>"$work/concurrent-$round-$n.err" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "concurrent round $round: a signing failed: $(cat "$work"/concurrent-"$round"-*.err)"
  done
  sbverify --cert "$work/plain.pem" "$concurrent/signed.efi" >/dev/null 2>&1 ||
    fail "concurrent round $round: the output does not verify"
done
leftovers=$(find "$concurrent" -mindepth 1 -not -name signed.efi -not -name signed.img)
[ -z "$leftovers" ] || fail "temporary files left beside the output: $leftovers"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "sign.sh: ${#cases[@]} cases and 3 concurrent rounds passed"
