-- Wireshark dissector for the Velmar Kesto 4's USB protocol: the frames on its bulk pipes (header,
-- payload, CRC-16) with the messages of the control (7), image-transfer (2) and display (6) protocols
-- named and decoded, and the vendor requests with which the tool identifies the instrument on endpoint 0.
--
-- Reads captures in the layout of Linux's usbmon, whether written by velmar-kesto4-update --record or by
-- the system:
--     tshark -X lua_script:velmar-kesto4.lua -r update.pcapng -V
-- Display filters: kesto4, kesto4.message == "CReqErase", kesto4.crc.status == 0 (bad checksums),
-- kesto4.vendor.request.

local kesto4 = Proto("kesto4", "Velmar Kesto 4")

-- Frame layout: length, protocol, version, message id (4 bytes each, big-endian), payload, CRC-16.
local HEADER = 16
local TRAILER = 2
local MIN_FRAME = HEADER + TRAILER
local PROTOCOL_SLOTS = 16

local CTRL, IT, UI = 7, 2, 6
local family_names = { [CTRL] = "Control", [IT] = "Image transfer", [UI] = "Display" }
-- Versions each receiver accepts; a frame with another version is dropped by the receiver.
local accepted = {
    [CTRL] = function(v) return v == 0 end,
    [IT] = function(v) return v <= 4 end,
    [UI] = function(v) return v == 1 end,
}

local image_types = { [0] = "OS", [1] = "TP", [2] = "Reserved1", [3] = "Reserved2", [4] = "Update", [5] = "Boot" }
local build_kinds = { [0] = "Release", [1] = "Debug", [2] = "Checked" }
local targets = { [0] = "update area", [1] = "RAM" }
local results = { [0] = "success" }
local spec_status = { [3] = "version unknown" }
local crc_status_names = { [0] = "Bad", [1] = "Good" }

-- ---- Fields --------------------------------------------------------------------------------------

local f = {
    length = ProtoField.uint32("kesto4.length", "Length", base.DEC),
    protocol = ProtoField.uint32("kesto4.protocol", "Protocol", base.DEC, family_names),
    version = ProtoField.uint32("kesto4.version", "Protocol version", base.DEC),
    msgid = ProtoField.uint32("kesto4.msgid", "Message id", base.DEC),
    message = ProtoField.string("kesto4.message", "Message"),
    payload = ProtoField.bytes("kesto4.payload", "Payload"),
    crc = ProtoField.uint16("kesto4.crc", "CRC-16", base.HEX),
    crc_computed = ProtoField.uint16("kesto4.crc.computed", "Computed CRC-16", base.HEX),
    crc_status = ProtoField.uint8("kesto4.crc.status", "CRC status", base.DEC, crc_status_names),

    -- Control
    product = ProtoField.uint8("kesto4.ctrl.product", "Product id", base.DEC),
    hw_version = ProtoField.uint8("kesto4.ctrl.hardware_version", "Hardware version", base.DEC),
    hw_revision = ProtoField.uint16("kesto4.ctrl.hardware_revision", "Hardware revision", base.DEC),
    image_type = ProtoField.uint8("kesto4.ctrl.image_type", "Image type", base.DEC, image_types),
    build_kind = ProtoField.uint8("kesto4.ctrl.build_kind", "Build kind", base.DEC, build_kinds),
    os_version = ProtoField.uint16("kesto4.ctrl.os_version", "Version", base.DEC),
    os_build = ProtoField.uint16("kesto4.ctrl.os_build", "Build", base.DEC),
    serial = ProtoField.uint32("kesto4.ctrl.serial", "Serial number", base.DEC),
    proto_count = ProtoField.uint8("kesto4.ctrl.protocol_count", "Protocols", base.DEC),
    proto_number = ProtoField.uint8("kesto4.ctrl.protocol_number", "Protocol", base.DEC, family_names),
    proto_version = ProtoField.uint8("kesto4.ctrl.protocol_version", "Version", base.DEC),
    start_address = ProtoField.uint32("kesto4.ctrl.start_address", "Start address", base.HEX),
    spec_status = ProtoField.uint8("kesto4.ctrl.status", "Status", base.DEC, spec_status),
    ctrl_result = ProtoField.uint8("kesto4.ctrl.result", "Result", base.DEC, results),

    -- Image transfer
    block_count = ProtoField.uint16("kesto4.it.block_count", "Regions", base.DEC),
    region_address = ProtoField.uint32("kesto4.it.region_address", "Address", base.HEX),
    sector_count = ProtoField.uint32("kesto4.it.sector_count", "Sectors", base.DEC),
    sector_size = ProtoField.uint32("kesto4.it.sector_size", "Sector size", base.DEC),
    attributes = ProtoField.bytes("kesto4.it.attributes", "Attributes"),
    last_value = ProtoField.uint32("kesto4.it.last_value", "Last value", base.HEX),
    target16 = ProtoField.uint16("kesto4.it.target", "Target", base.DEC, targets),
    target8 = ProtoField.uint8("kesto4.it.target8", "Target", base.DEC, targets),
    mode = ProtoField.uint8("kesto4.it.mode", "Mode", base.DEC),
    second = ProtoField.uint16("kesto4.it.second", "Second value", base.DEC),
    address = ProtoField.uint32("kesto4.it.address", "Address", base.HEX),
    size = ProtoField.uint32("kesto4.it.size", "Size", base.DEC),
    option = ProtoField.uint32("kesto4.it.option", "Option", base.HEX),
    data_length = ProtoField.uint32("kesto4.it.data_length", "Data length", base.DEC),
    data = ProtoField.bytes("kesto4.it.data", "Data"),
    checksum16 = ProtoField.uint16("kesto4.it.checksum", "Checksum", base.HEX),
    checksum32 = ProtoField.uint32("kesto4.it.checksum32", "Checksum", base.HEX),
    sector = ProtoField.uint32("kesto4.it.sector", "Sector", base.DEC),
    it_result = ProtoField.uint16("kesto4.it.result", "Result", base.DEC, results),
    it_result8 = ProtoField.uint8("kesto4.it.result8", "Result", base.DEC, results),
    value32 = ProtoField.uint32("kesto4.it.value", "Value", base.HEX),

    -- Display
    ui_result = ProtoField.uint32("kesto4.ui.result", "Result", base.DEC, results),
    ui_count = ProtoField.uint8("kesto4.ui.count", "Entries", base.DEC),
    ui_value = ProtoField.uint8("kesto4.ui.value", "Value", base.DEC),
    text_length = ProtoField.uint32("kesto4.ui.text_length", "Text length", base.DEC),
    text = ProtoField.string("kesto4.ui.text", "Text"),
    percent = ProtoField.uint8("kesto4.ui.percent", "Progress", base.DEC),

    -- Vendor requests of identification (endpoint 0)
    vendor_request = ProtoField.uint8("kesto4.vendor.request", "Vendor request", base.DEC),
    vendor_name = ProtoField.string("kesto4.vendor.name", "Asks for"),
    vendor_value = ProtoField.uint32("kesto4.vendor.value", "Value", base.DEC),
    vendor_text = ProtoField.string("kesto4.vendor.text", "Text"),
}
local field_list = {}
for _, field in pairs(f) do
    field_list[#field_list + 1] = field
end
kesto4.fields = field_list

local e = {
    crc_bad = ProtoExpert.new("kesto4.crc.bad", "Bad CRC-16: the receiver drops this frame",
        expert.group.CHECKSUM, expert.severity.ERROR),
    length_bad = ProtoExpert.new("kesto4.length.bad",
        "Length field differs from the transfer's size: the receiver drops this frame",
        expert.group.MALFORMED, expert.severity.ERROR),
    short = ProtoExpert.new("kesto4.short", "Payload shorter than the message's fields",
        expert.group.MALFORMED, expert.severity.ERROR),
    version = ProtoExpert.new("kesto4.version.unaccepted",
        "Version not accepted by the receiver: the frame is dropped", expert.group.PROTOCOL, expert.severity.WARN),
    unknown = ProtoExpert.new("kesto4.unknown", "Message id unknown to its protocol: ignored by the receiver",
        expert.group.UNDECODED, expert.severity.WARN),
    trailing = ProtoExpert.new("kesto4.trailing", "Payload bytes after the message's fields",
        expert.group.PROTOCOL, expert.severity.NOTE),
}
kesto4.experts = { e.crc_bad, e.length_bad, e.short, e.version, e.unknown, e.trailing }

-- ---- CRC-16/CCITT-FALSE ---------------------------------------------------------------------------

-- Wireshark's Lua is 5.2: bit operations through bit32, no integer division operator.
local band, bxor, lshift, rshift = bit32.band, bit32.bxor, bit32.lshift, bit32.rshift

local crc_table = {}
for i = 0, 255 do
    local crc = lshift(i, 8)
    for _ = 1, 8 do
        if band(crc, 0x8000) ~= 0 then
            crc = band(bxor(lshift(crc, 1), 0x1021), 0xFFFF)
        else
            crc = band(lshift(crc, 1), 0xFFFF)
        end
    end
    crc_table[i] = crc
end

local function crc16(tvb, offset, length)
    local crc = 0xFFFF
    local bytes = tvb:raw(offset, length)
    for i = 1, #bytes do
        crc = bxor(band(lshift(crc, 8), 0xFFFF), crc_table[band(bxor(rshift(crc, 8), bytes:byte(i)), 0xFF)])
    end
    return crc
end

local function hundredths(value)
    return string.format("%d.%02d", math.floor(value / 100), value % 100)
end

-- ---- Payload reader -------------------------------------------------------------------------------

-- Reads the payload's fields in order, never past its end: a field that does not fit marks the message
-- short, and nothing after it is read.
local Reader = {}
Reader.__index = Reader

local function new_reader(tvb, offset, length, tree)
    return setmetatable({ tvb = tvb, at = offset, stop = offset + length, tree = tree, short = false }, Reader)
end

function Reader:fits(width)
    if self.short or self.at + width > self.stop then
        self.short = true
        return false
    end
    return true
end

-- Adds a big-endian unsigned field of width bytes and returns its value (nil when it does not fit).
function Reader:uint(field, width, tree)
    if not self:fits(width) then
        return nil
    end
    local range = self.tvb(self.at, width)
    self.at = self.at + width
    ;(tree or self.tree):add(field, range)
    return range:uint()
end

-- A version number, shown as the tool shows versions (hundredths: 150 is 1.50).
function Reader:version(field, tree)
    if not self:fits(2) then
        return nil
    end
    local range = self.tvb(self.at, 2)
    self.at = self.at + 2
    local value = range:uint()
    ;(tree or self.tree):add(field, range):append_text(" (" .. hundredths(value) .. ")")
    return value
end

function Reader:bytes(field, width, tree)
    if width == 0 then
        return true
    end
    if not self:fits(width) then
        return nil
    end
    ;(tree or self.tree):add(field, self.tvb(self.at, width))
    self.at = self.at + width
    return true
end

function Reader:text(field, width, tree)
    if width == 0 then
        ;(tree or self.tree):add(field, "")
        return ""
    end
    if not self:fits(width) then
        return nil
    end
    local range = self.tvb(self.at, width)
    self.at = self.at + width
    local text = range:string()
    ;(tree or self.tree):add(field, range, text)
    return text
end

-- ---- Messages -------------------------------------------------------------------------------------

-- Each message: its class name and a decoder of its payload (nil for none). A decoder may return a text
-- that the summary line shows.
local function result16(r) return "result " .. tostring(r:uint(f.it_result, 2)) end

local function version_text(version, build)
    if version == nil or build == nil then
        return nil
    end
    return hundredths(version) .. " b" .. build
end

local ctrl_messages = {
    [0] = { "CQryVersion" },
    [1] = { "CRpyVersion", function(r)
        r:uint(f.product, 1)
        r:uint(f.hw_version, 1)
        r:uint(f.hw_revision, 2)
        local image = r:uint(f.image_type, 1)
        r:uint(f.build_kind, 1)
        local version = r:version(f.os_version)
        local build = r:uint(f.os_build, 2)
        r:uint(f.serial, 4)
        local running = image and (image_types[image] or "Unknown") or "?"
        return "runs " .. running .. " " .. (version_text(version, build) or "")
    end },
    [2] = { "CQryProtocol" },
    [3] = { "CRpyProtocol", function(r)
        local count = r:uint(f.proto_count, 1)
        local listed = {}
        for _ = 1, (count or 0) do
            if not r:fits(2) then
                break
            end
            local pair = r.tree:add(kesto4, r.tvb(r.at, 2), "Protocol")
            local number = r:uint(f.proto_number, 1, pair)
            local version = r:uint(f.proto_version, 1, pair)
            pair:set_text(string.format("Protocol %d (%s), version %d", number,
                family_names[number] or "unknown", version))
            listed[#listed + 1] = string.format("%d v%d", number, version)
        end
        return table.concat(listed, ", ")
    end },
    [4] = { "CReqReboot", function(r)
        local image = r:uint(f.image_type, 1)
        return image and ("into " .. (image_types[image] or "Unknown")) or nil
    end },
    [5] = { "CReqBoot", function(r) r:uint(f.start_address, 4) end },
    [6] = { "CQryVersionSpec", function(r)
        local image = r:uint(f.image_type, 1)
        return image and (image_types[image] or "Unknown") or nil
    end },
    [7] = { "CRpyVersionSpec", function(r)
        local status = r:uint(f.spec_status, 1)
        local version = r:version(f.os_version)
        local build = r:uint(f.os_build, 2)
        if status == 3 then
            return "version unknown"
        end
        return version_text(version, build)
    end },
    [8] = { "CReqSetSerial", function(r) r:uint(f.serial, 4) end },
    [9] = { "CAckSetSerial", function(r) return "result " .. tostring(r:uint(f.ctrl_result, 1)) end },
}

local function memory_regions(r, version)
    local wide = version > 2
    for block = 0, 2 do
        if not r:fits(2) then
            return
        end
        local block_start = r.at
        local block_tree = r.tree:add(kesto4, r.tvb(r.at, 2), "Memory block " .. block)
        local count = r:uint(f.block_count, 2, block_tree)
        -- The receiver reads no entries for a count above 16.
        if count <= 16 then
            for entry = 0, count - 1 do
                local start = r.at
                local region = block_tree:add(kesto4, r.tvb(start, 0), "Region " .. entry)
                local address = r:uint(f.region_address, 4, region)
                local sectors = r:uint(f.sector_count, 4, region)
                local size = r:uint(f.sector_size, 4, region)
                if wide then
                    r:bytes(f.attributes, 8, region)
                    r:uint(f.last_value, 4, region)
                end
                if r.short then
                    return
                end
                region:set_len(r.at - start)
                region:set_text(string.format("Region %d: 0x%08X, %d sectors of %d bytes", entry, address,
                    sectors, size))
            end
        end
        block_tree:set_len(r.at - block_start)
        block_tree:append_text(string.format(": %d regions", count))
    end
end

local it_messages = {
    [0] = { "CQryInfo" },
    [1] = { "CRpyInfo", function(r, version) memory_regions(r, version) end },
    [2] = { "CReqXfrBegin", function(r)
        r:uint(f.target16, 2)
        r:uint(f.second, 2)
        local address = r:uint(f.address, 4)
        local size = r:uint(f.size, 4)
        if size then
            return string.format("%d bytes to 0x%08X", size, address)
        end
    end },
    [3] = { "CAckXfrBegin", result16 },
    [4] = { "CReqXfrData", function(r)
        local length = r:uint(f.data_length, 4)
        if length then
            r:bytes(f.data, length)
            return length .. " bytes"
        end
    end },
    [5] = { "CAckXfrData", result16 },
    [6] = { "CReqXfrEnd", function(r)
        local sum = r:uint(f.checksum16, 2)
        return sum and string.format("checksum 0x%04X", sum) or nil
    end },
    [7] = { "CAckXfrEnd", result16 },
    [8] = { "CReqErase", function(r)
        r:uint(f.target16, 2)
        r:uint(f.second, 2)
        local sector = r:uint(f.sector, 4)
        return sector and ("sector " .. sector) or nil
    end },
    [9] = { "CAckErase", result16 },
    [10] = { "CReqReset" },
    [11] = { "CAckReset", result16 },
    [12] = { "CReqChecksum", function(r)
        r:uint(f.target8, 1)
        r:uint(f.mode, 1)
        r:uint(f.address, 4)
        r:uint(f.size, 4)
    end },
    [13] = { "CRpyChecksum", function(r)
        r:uint(f.it_result8, 1)
        r:uint(f.checksum32, 4)
    end },
    [14] = { "CReqMemDump", function(r)
        r:uint(f.target16, 2)
        r:uint(f.second, 2)
        r:uint(f.address, 4)
        r:uint(f.size, 4)
    end },
    [15] = { "CAckMemDump", function(r)
        r:uint(f.it_result, 2)
        local length = r:uint(f.data_length, 4)
        if length then
            r:bytes(f.data, length)
        end
    end },
    [16] = { "CReqMemWrite", function(r, version)
        r:uint(f.target16, 2)
        r:uint(f.second, 2)
        r:uint(f.address, 4)
        if version ~= 0 then
            r:uint(f.option, 4)
        end
        local length = r:uint(f.data_length, 4)
        if length then
            r:bytes(f.data, length)
        end
    end },
    [17] = { "CAckMemWrite", function(r)
        r:uint(f.it_result, 2)
        r:uint(f.value32, 4)
    end },
    [18] = { "CReqUpdRefChecksum" },
    [19] = { "CAckUpdRefChecksum", result16 },
    [20] = { "CReqIdentify" },
    [21] = { "CAckIdentify", result16 },
}

local function ui_result(r) return "result " .. tostring(r:uint(f.ui_result, 4)) end

local ui_messages = {
    [0] = { "CReqBegin" },
    [1] = { "CAckBegin", ui_result },
    [2] = { "CReqEnd" },
    [3] = { "CAckEnd", ui_result },
    [4] = { "CQryInfo" },
    [5] = { "CRpyInfo", function(r)
        local result = r:uint(f.ui_result, 4)
        local count = r:uint(f.ui_count, 1)
        -- The receiver takes at most 8 entries.
        for entry = 0, math.min(count or 0, 8) - 1 do
            if not r:fits(3) then
                break
            end
            local item = r.tree:add(kesto4, r.tvb(r.at, 3), "Entry " .. entry)
            local a = r:uint(f.ui_value, 1, item)
            local b = r:uint(f.ui_value, 1, item)
            local c = r:uint(f.ui_value, 1, item)
            item:set_text(string.format("Entry %d: %d, %d, %d", entry, a, b, c))
        end
        return "result " .. tostring(result)
    end },
    [6] = { "CReqText", function(r)
        r:uint(f.ui_value, 1)
        r:uint(f.ui_value, 1)
        r:uint(f.ui_value, 1)
        local length = r:uint(f.text_length, 4)
        if length then
            local text = r:text(f.text, length)
            if text then
                return '"' .. text .. '"'
            end
        end
    end },
    [7] = { "CReqProgress", function(r)
        r:uint(f.ui_value, 1)
        r:uint(f.ui_value, 1)
        r:uint(f.ui_value, 1)
        local percent = r:uint(f.percent, 1)
        return percent and (percent .. "%") or nil
    end },
}

local families = { [CTRL] = ctrl_messages, [IT] = it_messages, [UI] = ui_messages }

-- ---- Frames ---------------------------------------------------------------------------------------

local function looks_like_frame(tvb)
    local size = tvb:len()
    if size < MIN_FRAME then
        return false
    end
    local protocol = tvb(4, 4):uint()
    if families[protocol] == nil then
        return false
    end
    -- A frame whose length field lies is still shown (and flagged) when its header is plausible.
    return tvb(0, 4):uint() == size or (tvb(8, 4):uint() <= 4 and tvb(12, 4):uint() < 32)
end

local function dissect_frame(tvb, pinfo, tree)
    local size = tvb:len()
    pinfo.cols.protocol = "KESTO4"
    local root = tree:add(kesto4, tvb())
    local length = tvb(0, 4):uint()
    local protocol = tvb(4, 4):uint()
    local version = tvb(8, 4):uint()
    local msgid = tvb(12, 4):uint()

    local length_item = root:add(f.length, tvb(0, 4))
    root:add(f.protocol, tvb(4, 4))
    local version_item = root:add(f.version, tvb(8, 4))
    root:add(f.msgid, tvb(12, 4))

    local messages = families[protocol]
    local message = messages and messages[msgid]
    local name = message and message[1] or string.format("Unknown message %d", msgid)
    local name_item = root:add(f.message, name)
    name_item:set_generated()

    local problems = {}
    if length ~= size then
        length_item:add_proto_expert_info(e.length_bad,
            string.format("Length field says %d bytes, the transfer carried %d: the receiver drops this frame",
                length, size))
        problems[#problems + 1] = "length bad"
    end
    if not accepted[protocol](version) then
        version_item:add_proto_expert_info(e.version)
        problems[#problems + 1] = "version not accepted"
    end

    local payload_length = size - MIN_FRAME
    local summary
    if payload_length > 0 then
        local payload = root:add(f.payload, tvb(HEADER, payload_length))
        if message and message[2] then
            local r = new_reader(tvb, HEADER, payload_length, payload)
            summary = message[2](r, version)
            if r.short then
                payload:add_proto_expert_info(e.short)
                problems[#problems + 1] = "short"
            elseif r.at < r.stop then
                payload:add_proto_expert_info(e.trailing,
                    string.format("%d payload bytes after the message's fields", r.stop - r.at))
            end
        end
    elseif message and message[2] then
        root:add_proto_expert_info(e.short)
        problems[#problems + 1] = "short"
    end
    if not message then
        name_item:add_proto_expert_info(e.unknown)
    end

    local stored = tvb(size - TRAILER, TRAILER):uint()
    local computed = crc16(tvb, 0, size - TRAILER)
    local crc_item = root:add(f.crc, tvb(size - TRAILER, TRAILER))
    local good = stored == computed
    root:add(f.crc_computed, computed):set_generated()
    root:add(f.crc_status, good and 1 or 0):set_generated()
    if good then
        crc_item:append_text(" [good]")
    else
        crc_item:append_text(string.format(" [bad: computed 0x%04X]", computed))
        crc_item:add_proto_expert_info(e.crc_bad)
        problems[#problems + 1] = "CRC bad"
    end

    local family = family_names[protocol] or "?"
    local text = name .. (summary and summary ~= "" and (" " .. summary) or "")
    if #problems > 0 then
        text = text .. " [" .. table.concat(problems, ", ") .. "]"
    end
    root:set_text(string.format("Velmar Kesto 4 %s: %s", family, text))
    pinfo.cols.info = text
    return size
end

local function heuristic_frame(tvb, pinfo, tree)
    if not looks_like_frame(tvb) then
        return false
    end
    dissect_frame(tvb, pinfo, tree)
    return true
end

-- The interrupt pipe carries packets of at most 16 bytes that this tool does not interpret.
local function heuristic_interrupt(tvb, pinfo, tree)
    if looks_like_frame(tvb) then
        dissect_frame(tvb, pinfo, tree)
        return true
    end
    return false
end

-- ---- Vendor requests of identification -------------------------------------------------------------

local vendor_requests = {
    [0] = { "Value 0", 2 },
    [1] = { "Hardware version", 2 },
    [2] = { "Image type", 2 },
    [3] = { "Build kind", 2 },
    [4] = { "Version", 2 },
    [5] = { "Build", 2 },
    [6] = { "Interface text", 255 },
    [8] = { "Largest frame", 4 },
    [9] = { "Interface kind", 2 },
}
local VENDOR_DEVICE, VENDOR_INTERFACE = 0xC0, 0xC1

local urb_type = Field.new("usb.urb_type")
local request_in = Field.new("usb.request_in")
local bm_request_type = Field.new("usb.bmRequestType")
-- The USB dissector hands a vendor request's setup on from bRequest: bRequest, wValue, wIndex, wLength.
local SETUP_AFTER_TYPE = 7
-- The request of each vendor transfer, by the frame number of its submission, for its answer.
local asked = {}

function kesto4.init()
    asked = {}
end

-- What a value means, shown after it; empty for plain numbers.
local function vendor_value_meaning(number, value)
    if number == 2 then
        return " (" .. (image_types[value] or "Unknown") .. ")"
    elseif number == 3 then
        return " (" .. (build_kinds[value] or "unknown") .. ")"
    elseif number == 4 then
        return " (" .. hundredths(value) .. ")"
    end
    return ""
end

local function heuristic_control(tvb, pinfo, tree)
    local kind = urb_type()
    if kind == nil then
        return false
    end
    if kind.value == 0x53 then -- 'S': the setup packet
        local request_type = bm_request_type()
        if request_type == nil or tvb:len() < SETUP_AFTER_TYPE then
            return false
        end
        if request_type.value ~= VENDOR_DEVICE and request_type.value ~= VENDOR_INTERFACE then
            return false
        end
        local request = tvb(0, 1):uint()
        local known = vendor_requests[request]
        if known == nil then
            return false
        end
        asked[pinfo.number] = request
        pinfo.cols.protocol = "KESTO4"
        local root = tree:add(kesto4, tvb(0, SETUP_AFTER_TYPE), "Velmar Kesto 4 vendor request " .. request)
        root:add(f.vendor_request, tvb(0, 1))
        root:add(f.vendor_name, known[1]):set_generated()
        local asked_length = tvb(5, 2):le_uint()
        pinfo.cols.info = string.format("Vendor request %d: %s? (%d bytes)", request, known[1], asked_length)
        return true
    end
    local origin = request_in()
    local number = origin and asked[origin.value]
    if number == nil then
        return false
    end
    local known = vendor_requests[number]
    pinfo.cols.protocol = "KESTO4"
    local root = tree:add(kesto4, tvb(), "Velmar Kesto 4 answer to vendor request " .. number)
    root:add(f.vendor_request, number):set_generated()
    root:add(f.vendor_name, known[1]):set_generated()
    local size = tvb:len()
    local answer
    if number == 6 then
        answer = size > 0 and tvb(0, size):string() or ""
        root:add(f.vendor_text, tvb(0, size), answer)
        answer = '"' .. answer .. '"'
    elseif size == known[2] then
        -- Answers are little-endian; a value counts only when exactly the asked bytes came back.
        local value = tvb(0, size):le_uint()
        local meaning = vendor_value_meaning(number, value)
        root:add_le(f.vendor_value, tvb(0, size)):append_text(meaning)
        answer = value .. meaning
    else
        answer = string.format("%d bytes instead of %d: not counted", size, known[2])
        root:add_proto_expert_info(e.short, answer)
    end
    pinfo.cols.info = string.format("Vendor request %d: %s = %s", number, known[1], answer)
    return true
end

kesto4:register_heuristic("usb.bulk", heuristic_frame)
kesto4:register_heuristic("usb.interrupt", heuristic_interrupt)
kesto4:register_heuristic("usb.control", heuristic_control)
