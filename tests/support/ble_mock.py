#!/usr/bin/python3
"""BlueZ stand-in for Bluetooth LE tests: a private dbus-daemon with python-dbusmock's bluez5
template, one adapter, two MeshCore boards (one named "MeshCore-Zevra", or --name, with the Nordic UART
Service's GATT objects, one nameless listing the service's UUID) and a board of another kind.

Prints "bus <address>" once ready, then a line per event: "rx <hex>" for each WriteValue on RX,
"notify on"/"notify off", "agent passkey <n>" when pairing asked our client's agent.
Control lines on the FIFO <dir>/control: "tx <hex>" (a TX "Value" change), "disconnect"
("Connected" false), "remove" (the board leaves BlueZ's tree), "vanish" (BlueZ leaves the bus).
With --bridge PTY the board's UART is that serial port: RX writes go to it as '<' frames and its
'>' frames become TX "Value" changes (a scripted companion radio on the other end)."""

import argparse
import os
import subprocess
import sys
import termios
import tty

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from gi.repository import GLib

NUS = '6e400001-b5a3-f393-e0a9-e50e24dcca9e'
RX = '6e400002-b5a3-f393-e0a9-e50e24dcca9e'
TX = '6e400003-b5a3-f393-e0a9-e50e24dcca9e'
CHAR = 'org.bluez.GattCharacteristic1'
DEVICE = 'org.bluez.Device1'
BOARD = 'C0:FF:EE:00:00:01'


def say(line):
    print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--dir', required=True)
    ap.add_argument('--mtu', type=int, default=247)
    ap.add_argument('--no-service', action='store_true', help='the board shows no companion service')
    ap.add_argument('--pin', help='the board is not paired and pairs with this PIN')
    ap.add_argument('--bridge', help='serial port of the board UART')
    ap.add_argument('--name', default='MeshCore-Zevra', help="the board's advertised name")
    a = ap.parse_args()

    daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1',
                               '--address=unix:path=' + os.path.join(a.dir, 'bus')],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName('org.bluez', bus, do_not_queue=True)
    root = mockobject.DBusMockObject(name, '/', OBJECT_MANAGER_IFACE, {}, None, True)
    mockobject.objects['/'] = root
    root.AddTemplate('bluez5', None)
    root.AddAdapter('hci0', 'zevra-test')

    agents = {}

    def watch_agents(_conn, msg):
        if msg.get_member() == 'RegisterAgent':
            agents['owner'] = msg.get_sender()
            agents['path'] = msg.get_args_list()[0]
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    bus.add_message_filter(watch_agents)

    dev_path = root.AddDevice('hci0', BOARD, a.name)
    dev = mockobject.objects[dev_path]
    if not a.pin:
        root.PairDevice('hci0', BOARD, 0)
    nameless = mockobject.objects[root.AddDevice('hci0', 'C0:FF:EE:00:00:02', '')]
    nameless.props[DEVICE]['UUIDs'] = dbus.Array([NUS], signature='s', variant_level=1)
    root.AddDevice('hci0', '11:22:33:44:55:66', 'Kitchen speaker')

    def set_connected(on):
        dev.connected = on
        dev.UpdateProperties(DEVICE, {'Connected': dbus.Boolean(on, variant_level=1),
                                      'ServicesResolved': dbus.Boolean(on, variant_level=1)})

    def connect(_self):
        set_connected(True)

    def pair(_self):
        passkey = bus.call_blocking(agents['owner'], agents['path'], 'org.bluez.Agent1', 'RequestPasskey', 'o',
                                    [dbus.ObjectPath(dev_path)])
        say(f'agent passkey {int(passkey):06d}')
        if f'{int(passkey):06d}' != a.pin:
            raise dbus.exceptions.DBusException('wrong passkey', name='org.bluez.Error.AuthenticationFailed')
        root.PairDevice('hci0', BOARD, 0)
    dev.AddMethods(DEVICE, [('Connect', '', '', connect), ('Pair', '', '', pair)])

    port = None
    if a.bridge:
        port = os.open(a.bridge, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(port)
        termios.tcflush(port, termios.TCIOFLUSH)

    tx_path = dev_path + '/service0010/char0014'

    def notify(payload):
        mockobject.objects[tx_path].UpdateProperties(CHAR, {'Value': dbus.Array(payload, signature='y',
                                                                                variant_level=1)})

    def write_value(_self, value, _options):
        data = bytes(value)
        say('rx ' + data.hex())
        if port is not None:
            os.write(port, b'<' + len(data).to_bytes(2, 'little') + data)

    def notify_state(on):
        def set_state(_self):
            say('notify ' + ('on' if on else 'off'))
        return set_state

    if not a.no_service:
        svc = dev_path + '/service0010'
        root.AddObject(svc, 'org.bluez.GattService1',
                       {'UUID': dbus.String(NUS, variant_level=1), 'Device': dbus.ObjectPath(dev_path, variant_level=1),
                        'Primary': dbus.Boolean(True, variant_level=1)}, [])
        for path, uuid, flags in ((svc + '/char0011', RX, ['write', 'write-without-response']),
                                  (tx_path, TX, ['notify'])):
            root.AddObject(path, CHAR,
                           {'UUID': dbus.String(uuid, variant_level=1),
                            'Service': dbus.ObjectPath(svc, variant_level=1),
                            'Flags': dbus.Array(flags, signature='s', variant_level=1),
                            'Value': dbus.Array([], signature='y', variant_level=1),
                            'Notifying': dbus.Boolean(False, variant_level=1),
                            'MTU': dbus.UInt16(a.mtu, variant_level=1)},
                           [('WriteValue', 'aya{sv}', '', write_value),
                            ('StartNotify', '', '', notify_state(True)),
                            ('StopNotify', '', '', notify_state(False))])

    fifo = os.path.join(a.dir, 'control')
    os.mkfifo(fifo)
    control = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    pending = bytearray()

    def on_control(_fd, _cond):
        pending.extend(os.read(control, 4096))
        while b'\n' in pending:
            line, _, rest = bytes(pending).partition(b'\n')
            pending[:] = rest
            words = line.decode().split()
            if words and words[0] == 'tx':
                notify(bytes.fromhex(words[1]))
            elif words == ['disconnect']:
                set_connected(False)
            elif words == ['vanish']:
                bus.release_name('org.bluez')
            elif words == ['remove']:
                root.RemoveObject(dev_path)
                root.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                                [dbus.ObjectPath(dev_path), [DEVICE]])
        return True
    GLib.io_add_watch(control, GLib.IO_IN, on_control)

    uart = bytearray()

    def on_uart(_fd, _cond):
        uart.extend(os.read(port, 4096))
        while True:
            start = uart.find(b'>')
            if start < 0:
                uart.clear()
                return True
            del uart[:start]
            if len(uart) < 3:
                return True
            n = uart[1] | uart[2] << 8
            if len(uart) < 3 + n:
                return True
            notify(bytes(uart[3:3 + n]))
            del uart[:3 + n]
    if port is not None:
        GLib.io_add_watch(port, GLib.IO_IN, on_uart)

    say('bus ' + address)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        daemon.terminate()


if __name__ == '__main__':
    sys.exit(main())
