# Shared by the maintainer scripts (inserted into each at build time): the instrument's driver package
# in the driver store, and udev's view of the instrument.
#
# The driver store keeps each installed copy as oem<N>.inf, with its original file name alone on the first
# line of oem<N>.origin. The package records its copy under the first free number, or in place of an older
# copy of the same package. It notes the copy it wrote in $state/driver-store-slot, and removes on removal
# only that copy, and only while it is still the package's own: a copy that was there before the package
# (the same package, installed by the tool's driver installer) is left as it was.
#
# All paths honour DPKG_ROOT, so the package can be installed into a scratch root; udev is only told when
# the package goes into the running system.

root="${DPKG_ROOT:-}"
store="$root/var/lib/velmar-drivers/inf"
state="$root/var/lib/velmar-kesto4-update"
packaged_inf="$root/usr/share/velmar-kesto4-update/driver/@INF_NAME@"
inf_name='@INF_NAME@'
vendor_id='@VENDOR_ID@'

# The store's copy of this package (oem<N>), if any.
find_slot() {
    for origin in "$store"/oem*.origin; do
        [ -f "$origin" ] || continue
        if [ "$(head -n 1 "$origin")" = "$inf_name" ]; then
            basename "$origin" .origin
            return 0
        fi
    done
    return 0
}

record_driver_package() {
    mkdir -p "$store"
    slot=$(find_slot)
    if [ -n "$slot" ] && cmp -s "$store/$slot.inf" "$packaged_inf"; then
        return 0
    fi
    if [ -z "$slot" ]; then
        n=0
        while [ -e "$store/oem$n.inf" ] || [ -e "$store/oem$n.origin" ]; do
            n=$((n + 1))
        done
        slot="oem$n"
    fi
    # Written beside and renamed, so that the tool never reads half a copy.
    cp "$packaged_inf" "$store/.$slot.inf.new"
    chmod 0644 "$store/.$slot.inf.new"
    mv -f "$store/.$slot.inf.new" "$store/$slot.inf"
    printf '%s\n' "$inf_name" >"$store/.$slot.origin.new"
    chmod 0644 "$store/.$slot.origin.new"
    mv -f "$store/.$slot.origin.new" "$store/$slot.origin"
    mkdir -p "$state"
    printf '%s\n' "$slot" >"$state/driver-store-slot"
}

forget_driver_package() {
    [ -f "$state/driver-store-slot" ] || return 0
    slot=$(head -n 1 "$state/driver-store-slot")
    case "$slot" in
    oem[0-9]*) ;;
    *) slot="" ;;
    esac
    if [ -n "$slot" ] && [ "$(head -n 1 "$store/$slot.origin" 2>/dev/null)" = "$inf_name" ] &&
        cmp -s "$store/$slot.inf" "$packaged_inf"; then
        rm -f "$store/$slot.inf" "$store/$slot.origin"
    fi
    rm -f "$state/driver-store-slot"
    rmdir "$state" 2>/dev/null || true
    # An empty store is the same as none.
    rmdir "$store" 2>/dev/null && rmdir "$root/var/lib/velmar-drivers" 2>/dev/null || true
}

# Makes udev read the rules again and apply them to an attached instrument, so that access follows the
# package without replugging.
retrigger_instrument() {
    [ -z "$root" ] || return 0
    command -v udevadm >/dev/null 2>&1 || return 0
    # No udev daemon (a container, a chroot): nothing to tell.
    [ -S /run/udev/control ] || return 0
    udevadm control --reload-rules || true
    udevadm trigger --settle --action=change --subsystem-match=usb --attr-match=idVendor="$vendor_id" || true
}
