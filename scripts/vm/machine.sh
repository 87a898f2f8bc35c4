# The emulated x86-64 machine that runs 32-bit Windows programs where this
# machine cannot: its cache key, its folder under build/ and how to boot it.
# Sourced by build-image.sh and test-win32.sh.

ss_vm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ss_vm_root=$(cd "$ss_vm_here/../.." && pwd)
# What the disk image is made from: a change to any of these makes a new one.
ss_vm_inputs=("$ss_vm_here/packages.txt" "$ss_vm_here/guest-init.sh" "$ss_vm_here/build-image.sh")
SS_VM_BOOT_SECONDS=${SS_VM_BOOT_SECONDS:-300}

# The image's folder, named by a hash of the inputs' contents (not their
# paths), so that a copy of build/vm in another checkout is reused there.
ss_vm_dir() {
  local key
  key=$(cat "${ss_vm_inputs[@]}" | sha256sum | cut -c1-16)
  echo "$ss_vm_root/build/vm/$key"
}

# ss_vm_boot DIR STEP LOG SECONDS [QEMU ARGS...]
# Boots the machine of DIR with the guest step STEP, the serial console in LOG,
# and waits for the step to end. Fails, saying so in one sentence, when the
# machine does not come up in SS_VM_BOOT_SECONDS or the step outlasts SECONDS.
ss_vm_boot() {
  local dir=$1 step=$2 log=$3 seconds=$4
  shift 4
  : >"$log"
  # SMAP off: this qemu's emulated iret reads a 32-bit program's stack as the
  # kernel, which SMAP refuses, and every 32-bit Windows program crashes.
  qemu-system-x86_64 -accel tcg,thread=multi -cpu max,smap=off -smp 2 -m 4096 \
    -display none -monitor none -serial "file:$log" -no-reboot -nic none \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet loglevel=3 init=/sbin/ss-vm-init ss_step=$step" \
    "$@" </dev/null >"$log.qemu" 2>&1 &
  local qemu=$! start=$SECONDS up=0 shown=0 lines
  # Prints the console's new lines, as they come.
  show_console() {
    lines=$(wc -l <"$log")
    [ "$lines" -gt "$shown" ] && sed -n "$((shown + 1)),${lines}p" "$log" | tr -d '\r' | sed 's/^/  | /'
    shown=$lines
  }
  while kill -0 "$qemu" 2>/dev/null; do
    show_console
    if [ $up -eq 0 ] && grep -q '^vm: up' "$log"; then
      up=1
      echo "vm: the machine came up in $((SECONDS - start)) s; step '$step' runs (up to $seconds s)"
    fi
    if [ $up -eq 0 ] && [ $((SECONDS - start)) -ge "$SS_VM_BOOT_SECONDS" ]; then
      kill "$qemu" 2>/dev/null; wait "$qemu" 2>/dev/null
      echo "vm: the emulated machine did not come up within $SS_VM_BOOT_SECONDS s (serial console: $log)" >&2
      return 1
    fi
    if [ $((SECONDS - start)) -ge "$seconds" ]; then
      kill "$qemu" 2>/dev/null; wait "$qemu" 2>/dev/null
      echo "vm: step '$step' did not end within $seconds s (serial console: $log)" >&2
      return 1
    fi
    sleep 2
  done
  show_console
  wait "$qemu" || {
    echo "vm: qemu failed: $(tail -n 3 "$log.qemu" | tr '\n' ' ')" >&2
    return 1
  }
  local ended
  ended=$(grep -a "^vm: step '$step' ended with status" "$log" | tail -n 1 | tr -d '\r')
  if [ -z "$ended" ]; then
    echo "vm: the machine stopped before step '$step' ended (serial console: $log)" >&2
    return 1
  fi
  [ "${ended##* }" = 0 ]
}
