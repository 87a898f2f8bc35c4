#!/usr/bin/env bash
# Makes, once, the disk image of the emulated machine from Debian packages
# only: a bookworm root by debootstrap with 32- and 64-bit Wine (packages.txt), Debian's
# own kernel and initrd from that root, and the Wine prefixes prepared inside
# the machine itself (`wineboot -i` of a 32-bit and of a 64-bit prefix, about
# 20 minutes). Kept in build/vm/KEY (machine.sh) and reused while its inputs are unchanged.
# Needs root (debootstrap, chroot). SS_VM_MIRROR names another Debian mirror.
set -euo pipefail
source "$(dirname "$0")/machine.sh"
dir=$(ss_vm_dir)
[ -f "$dir/.ready" ] && exit 0
for tool in debootstrap qemu-system-x86_64 mkfs.ext4; do
  command -v "$tool" >/dev/null ||
    { echo "vm: $tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "vm: making the disk image needs root (debootstrap, chroot)" >&2; exit 1; }

mirror=${SS_VM_MIRROR:-http://deb.debian.org/debian}
work=$dir.partial
root=$work/root
# The root by debootstrap, its packages, the kernel and initrd, the disk image.
make_disk() {
  # /proc is the only thing mounted in the root; it is gone before anything is removed.
  unmount_root() {
    if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
  }
  trap unmount_root EXIT
  unmount_root
  rm -rf "$work"
  mkdir -p "$work"

  echo "vm: debootstrap of bookworm from $mirror (a few minutes)"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { echo "vm: debootstrap failed (log: $work/debootstrap.log)" >&2; tail -n 5 "$work/debootstrap.log" >&2; exit 1; }
  mount -t proc proc "$root/proc"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
  in_root dpkg --add-architecture i386
  packages=$(sed 's/#.*//' "$ss_vm_here/packages.txt" | xargs)
  echo "vm: installing $packages"
  if ! { in_root apt-get update -q && in_root apt-get install -y -q --no-install-recommends $packages; } \
    >"$work/apt.log" 2>&1; then
    echo "vm: installing the machine's packages failed (log: $work/apt.log)" >&2
    tail -n 5 "$work/apt.log" >&2
    exit 1
  fi
  in_root apt-get clean
  rm -f "$root/usr/sbin/policy-rc.d"
  install -m 755 "$ss_vm_here/guest-init.sh" "$root/sbin/ss-vm-init"
  cp "$(ls "$root"/boot/vmlinuz-* | tail -n 1)" "$work/vmlinuz"
  cp "$(ls "$root"/boot/initrd.img-* | tail -n 1)" "$work/initrd.img"
  unmount_root

  echo "vm: the disk image"
  mkfs.ext4 -q -F -L ssroot -d "$root" "$work/disk.img" 8G
  rm -rf "$root"
  touch "$work/.disk-made"
}

# A disk image made by an earlier try whose prefix step failed is kept: the
# next try prepares the prefix again, on it.
if [ -f "$work/.disk-made" ]; then
  echo "vm: the disk image of an earlier try is kept ($work)"
else
  make_disk
fi

echo "vm: preparing the Wine prefixes inside the machine (about 20 minutes)"
if ! ss_vm_boot "$work" prepare "$work/prepare.log" 3600 \
  -drive "file=$work/disk.img,format=raw,if=virtio,cache=unsafe"; then
  echo "vm: the Wine prefix could not be prepared inside the machine (serial console: $work/prepare.log)" >&2
  exit 1
fi
e2fsck -fy "$work/disk.img" >/dev/null 2>&1 || [ $? -le 1 ] ||
  { echo "vm: the prepared disk image is damaged (e2fsck)" >&2; exit 1; }
touch "$work/.ready"
rm -rf "$dir"
mv "$work" "$dir"
echo "vm: ready in $dir"
