#!/bin/sh
# First process of the emulated machine. Mounts what Wine needs, runs the step
# named on the kernel command line (ss_step=prepare|run) and powers off.
# Everything it prints goes to the serial console, which the host reads.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TERM=dumb
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
hostname vm

step=$(sed -n 's/.*ss_step=\([a-z]*\).*/\1/p' /proc/cmdline)
echo "vm: up, step '$step'"
status=0
case $step in
  prepare)
    # The Wine prefixes of every run, made once and kept in the image; made
    # afresh when an earlier try was cut short. /root/prefix is 32-bit Windows;
    # /root/prefix64 is 64-bit Windows, where 32-bit programs run beside 64-bit ones.
    prepare_prefix() {  # prepare_prefix DIR WINEARCH LOADER
      rm -rf "$1"
      WINEARCH=$2 WINEPREFIX=$1 WINELOADER=$3 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
        xvfb-run -a "$3" wineboot -i &&
        WINEPREFIX=$1 wineserver -w && touch "$1/.ready"
    }
    prepare_prefix /root/prefix win32 /usr/lib/wine/wine || status=$?
    echo "vm: 32-bit prefix: status $status"
    [ $status -eq 0 ] && { prepare_prefix /root/prefix64 win64 /usr/lib/wine/wine64 || status=$?; }
    echo "vm: 64-bit prefix: status $status"
    ;;
  run)
    # The host's share: the run's script, its inputs, and where results go.
    modprobe 9pnet_virtio && modprobe 9p &&
      mkdir -p /io && mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 io /io ||
      status=$?
    [ $status -eq 0 ] && { sh /io/guest-run.sh || status=$?; }
    umount /io 2>/dev/null
    ;;
  *) echo "vm: unknown step '$step'"; status=1 ;;
esac
sync
echo "vm: step '$step' ended with status $status"
echo o >/proc/sysrq-trigger
sleep 30
