#!/usr/bin/env bash
# Signs a UEFI application for Secure Boot with sbsign and builds the signed
# disk image around it.
#
# Usage: sign.sh <application.efi> <signed.efi> <signed.img> [<file beside it>...]
# (the files beside it, the journal for one, as make-image.sh takes them)
# Settings (environment):
#   KEY             signing key, PEM (default: the ovmf package's snakeoil key)
#   CERT            its certificate, PEM (default: the snakeoil certificate);
#                   KEY and CERT are given both or neither
#   KEY_PASSPHRASE  passphrase of an encrypted KEY (for the snakeoil key it
#                   defaults to "snakeoil", the passphrase the ovmf package
#                   documents for it)
# The key is decrypted in memory and handed to sbsign through a pipe: no
# decrypted copy of it is ever written to disk.
set -euo pipefail

if [ "$#" -lt 3 ]; then
  sed -n '/^# Usage:/,/^# The key/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
efi=$1
signed_efi=$2
signed_img=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

# Bad input: one line, exit 2.
refuse() {
  echo "$0: $*" >&2
  exit 2
}

snakeoil_key=/usr/share/ovmf/PkKek-1-snakeoil.key
snakeoil_cert=/usr/share/ovmf/PkKek-1-snakeoil.pem
# Half a pair would sign with one key and check against another certificate.
if { [ -n "${KEY:-}" ] && [ -z "${CERT:-}" ]; } || { [ -z "${KEY:-}" ] && [ -n "${CERT:-}" ]; }; then
  refuse "KEY and CERT go together: give both or neither"
fi
key=${KEY:-$snakeoil_key}
cert=${CERT:-$snakeoil_cert}
# Only the packaged test key has a known passphrase; a user's key gets none
# by default, so an encrypted one is named as such rather than "wrong".
if [ -n "${KEY_PASSPHRASE:-}" ]; then
  passphrase=$KEY_PASSPHRASE
elif [ "$key" = "$snakeoil_key" ]; then
  passphrase=snakeoil
else
  passphrase=
fi

for tool in sbsign sbverify openssl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing: tools/packages/boot.txt provides it (tools/install-deps.sh boot)" >&2; exit 1; }
done
[ -r "$efi" ] && [ -f "$efi" ] || refuse "cannot read the application $efi"
[ ! -d "$key" ] || refuse "KEY $key is a directory, not a key file"
[ ! -d "$cert" ] || refuse "CERT $cert is a directory, not a certificate file"
[ -r "$key" ] || refuse "cannot read the key $key"
[ -r "$cert" ] || refuse "cannot read the certificate $cert"
for output in "$signed_efi" "$signed_img"; do
  for input in "$efi" "$key" "$cert"; do
    [ ! "$output" -ef "$input" ] || refuse "the output $output is an input; give another name"
  done
done

encrypted=false
if grep -q -e '^-----BEGIN ENCRYPTED PRIVATE KEY-----' -e '^Proc-Type: 4,ENCRYPTED' "$key"; then
  encrypted=true
fi
if "$encrypted" && [ -z "${KEY_PASSPHRASE:-}" ] && [ "$key" != "$snakeoil_key" ]; then
  refuse "the key $key is encrypted: give its passphrase in KEY_PASSPHRASE (in the environment)"
fi
# The passphrase reaches openssl through its environment, never its command
# line (which every local user can read). Failing here, before sbsign runs,
# turns a wrong passphrase into a clear message.
if ! plain_key=$(KEY_PASSPHRASE=$passphrase openssl pkey -in "$key" -passin env:KEY_PASSPHRASE 2>/dev/null); then
  if "$encrypted"; then
    refuse "wrong KEY_PASSPHRASE for the key $key"
  fi
  refuse "$key is not a PEM private key"
fi
if ! cert_public=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null); then
  refuse "$cert is not a PEM certificate"
fi
key_public=$(printf '%s\n' "$plain_key" | openssl pkey -pubout 2>/dev/null)
[ "$key_public" = "$cert_public" ] || refuse "the key $key does not match the certificate $cert"

# A private temporary name beside the output, so that two signings of the same
# output never share one; the rename at the end is atomic.
out_dir=$(dirname "$signed_efi")
mkdir -p "$out_dir"
tmp_efi=$(mktemp "$out_dir/.$(basename "$signed_efi").XXXXXX")
trap 'rm -f "$tmp_efi"' EXIT
sbsign --key <(printf '%s\n' "$plain_key") --cert "$cert" --output "$tmp_efi" "$efi" >/dev/null
unset plain_key
# The signature must verify against the certificate the firmware will hold.
sbverify --cert "$cert" "$tmp_efi" >/dev/null
chmod =rw "$tmp_efi"  # mktemp's 0600, widened as far as the umask allows
# The image is built from this run's own copy; each rename replaces a whole file.
"$here/make-image.sh" "$tmp_efi" "$signed_img" "$@"
mv -f "$tmp_efi" "$signed_efi"
echo "Signed $signed_efi with $cert; disk image $signed_img"
