# Shared by the maintainer scripts (inserted into each at build time): the instrument's driver package
# in the driver store, and udev's view of the instrument.
#
# The driver store keeps each installed copy as oem<N>.inf, with its original file name alone on the first
# line of oem<N>.origin. The package keeps its own record of what it wrote and of what was there before it:
#   $state/driver-store-slot     the store entry the package wrote (oem<N>), refreshed on upgrade
#   $state/driver-store-before   the entries of this driver package present at the first configure
# An entry it did not write is never taken over: a copy that was there before the package stays as it was,
# and an identical copy makes a new one needless. The package writes nothing in /etc, so it removes nothing
# there: a rule in /etc/udev/rules.d is the carried installer's, run by hand, and stays with the store
# entry it goes with. On removal the package takes out its own entry and the ones the carried installer
# made since (the same bytes, not there before), unless the installer's rule in /etc is still there: the
# installation it made then stays whole, rule and store entry, as if the package had never been there.
#
# All paths honour DPKG_ROOT, so the package can be installed into a scratch root; udev is only told when
# the package goes into the running system.

root="${DPKG_ROOT:-}"
store="$root/var/lib/velmar-drivers/inf"
state="$root/var/lib/velmar-kesto4-update"
packaged_inf="$root/usr/share/velmar-kesto4-update/driver/@INF_NAME@"
packaged_rule="$root/usr/lib/udev/rules.d/@RULE_NAME@"
etc_rule="$root/etc/udev/rules.d/@RULE_NAME@"
inf_name='@INF_NAME@'
vendor_id='@VENDOR_ID@'

# The store entries (oem<N>) of this driver package whose INF is byte for byte the packaged one.
packaged_copies() {
    for origin in "$store"/oem*.origin; do
        [ -f "$origin" ] || continue
        slot=$(basename "$origin" .origin)
        if [ "$(head -n 1 "$origin")" = "$inf_name" ] && cmp -s "$store/$slot.inf" "$packaged_inf"; then
            echo "$slot"
        fi
    done
}

# The entry the package wrote, when its record names one that is still there.
own_slot() {
    [ -f "$state/driver-store-slot" ] || return 0
    slot=$(head -n 1 "$state/driver-store-slot")
    case "$slot" in
    oem[0-9] | oem[0-9]*[0-9]) ;;
    *) return 0 ;;
    esac
    if [ "$(head -n 1 "$store/$slot.origin" 2>/dev/null)" = "$inf_name" ]; then
        echo "$slot"
    fi
}

write_entry() {
    # Written beside and renamed, so that the tool never reads half a copy.
    cp "$packaged_inf" "$store/.$1.inf.new"
    chmod 0644 "$store/.$1.inf.new"
    mv -f "$store/.$1.inf.new" "$store/$1.inf"
    printf '%s\n' "$inf_name" >"$store/.$1.origin.new"
    chmod 0644 "$store/.$1.origin.new"
    mv -f "$store/.$1.origin.new" "$store/$1.origin"
}

record_driver_package() {
    mkdir -p "$store" "$state"
    if [ ! -f "$state/driver-store-before" ]; then
        packaged_copies >"$state/.driver-store-before.new"
        mv -f "$state/.driver-store-before.new" "$state/driver-store-before"
    fi
    # Not the package's to remove; a copy that differs from the packaged rule overrides it, which the
    # administrator should know.
    if [ -f "$etc_rule" ] && ! cmp -s "$etc_rule" "$packaged_rule"; then
        echo "Note: $etc_rule (from the tool's driver installer) overrides the package's rule" \
            "${packaged_rule#"$root"}; remove it to use the package's." >&2
    fi
    slot=$(own_slot)
    if [ -n "$slot" ]; then
        cmp -s "$store/$slot.inf" "$packaged_inf" || write_entry "$slot"
        return 0
    fi
    [ -z "$(packaged_copies)" ] || return 0
    n=0
    while [ -e "$store/oem$n.inf" ] || [ -e "$store/oem$n.origin" ]; do
        n=$((n + 1))
    done
    write_entry "oem$n"
    printf '%s\n' "oem$n" >"$state/.driver-store-slot.new"
    mv -f "$state/.driver-store-slot.new" "$state/driver-store-slot"
}

forget_driver_package() {
    # With the carried installer's rule in /etc the store entries stay: the installer's installation
    # needs one, and the installer writes into an entry of this driver package wherever it finds one,
    # the package's own included.
    if [ ! -e "$etc_rule" ]; then
        slot=$(own_slot)
        if [ -n "$slot" ]; then
            rm -f "$store/$slot.inf" "$store/$slot.origin"
        fi
        for slot in $(packaged_copies); do
            if ! grep -qx "$slot" "$state/driver-store-before" 2>/dev/null; then
                rm -f "$store/$slot.inf" "$store/$slot.origin"
            fi
        done
    fi
    rm -f "$state/driver-store-slot" "$state/driver-store-before"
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
