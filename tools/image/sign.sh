#!/usr/bin/env bash
# Signs a UEFI application for Secure Boot with sbsign and builds the signed
# disk image around it.
#
# Usage: sign.sh <application.efi> <signed.efi> <signed.img>
# Settings (environment):
#   KEY             signing key, PEM (default: the ovmf package's snakeoil key)
#   CERT            its certificate, PEM (default: the snakeoil certificate)
#   KEY_PASSPHRASE  passphrase of an encrypted KEY (default: "snakeoil", the
#                   passphrase the ovmf package documents for its test key)
# The key is decrypted in memory and handed to sbsign through a pipe: no
# decrypted copy of it is ever written to disk.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  sed -n '/^# Usage:/,/^# The key/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
efi=$1
signed_efi=$2
signed_img=$3
key=${KEY:-/usr/share/ovmf/PkKek-1-snakeoil.key}
cert=${CERT:-/usr/share/ovmf/PkKek-1-snakeoil.pem}
passphrase=${KEY_PASSPHRASE:-snakeoil}
here=$(cd "$(dirname "$0")" && pwd)

for tool in sbsign sbverify openssl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done
for f in "$efi" "$key" "$cert"; do
  [ -r "$f" ] || { echo "$0: cannot read $f" >&2; exit 1; }
done

# The passphrase reaches openssl through its environment, never its command
# line (which every local user can read). Failing here, before sbsign runs,
# turns a wrong passphrase into a clear message.
if ! plain_key=$(KEY_PASSPHRASE=$passphrase openssl pkey -in "$key" -passin env:KEY_PASSPHRASE 2>/dev/null); then
  echo "$0: cannot read the private key $key (wrong KEY_PASSPHRASE?)" >&2
  exit 1
fi

mkdir -p "$(dirname "$signed_efi")"
tmp_efi=$signed_efi.tmp
trap 'rm -f "$tmp_efi"' EXIT
sbsign --key <(printf '%s\n' "$plain_key") --cert "$cert" --output "$tmp_efi" "$efi" >/dev/null
unset plain_key
# The signature must verify against the certificate the firmware will hold.
sbverify --cert "$cert" "$tmp_efi" >/dev/null
mv -f "$tmp_efi" "$signed_efi"
"$here/make-image.sh" "$signed_efi" "$signed_img"
echo "Signed $signed_efi with $cert; disk image $signed_img"
