// Carries the interface's loopback port out of the lab's client namespace, so that a browser
// on this machine opens the window's address unchanged (the web guard checks the Host header,
// so the port must be the same on both sides). The two halves meet on a Unix socket, which
// every namespace sees because the filesystem is shared:
//
//   node forward.mjs inside SOCKET PORT     in the namespace: SOCKET -> 127.0.0.1:PORT
//   node forward.mjs outside PORT SOCKET    on this machine: 127.0.0.1:PORT -> SOCKET
//
// Prints "listening" once it accepts connections; ends on SIGTERM or SIGINT.
import fs from 'node:fs';
import net from 'node:net';

const [mode, a, b] = process.argv.slice(2);
const port = (s) => (/^\d{1,5}$/.test(s ?? '') && Number(s) > 0 && Number(s) < 65536 ? Number(s) : null);
let listen, target;
if (mode === 'inside' && a && port(b)) {
    listen = { path: a };
    target = { host: '127.0.0.1', port: port(b) };
} else if (mode === 'outside' && port(a) && b) {
    listen = { host: '127.0.0.1', port: port(a) };
    target = { path: b };
} else {
    console.error('usage: forward.mjs inside SOCKET PORT | outside PORT SOCKET');
    process.exit(2);
}

const server = net.createServer((from) => {
    const to = net.connect(target);
    const close = () => {
        from.destroy();
        to.destroy();
    };
    for (const s of [from, to]) {
        s.on('error', close);
        s.on('close', close);
    }
    from.pipe(to);
    to.pipe(from);
});
server.on('error', (e) => {
    console.error(`forward: ${e.message}`);
    process.exit(1);
});
if (listen.path) {
    fs.rmSync(listen.path, { force: true });
    // Only the demo's user may reach the window through the socket.
    process.umask(0o077);
    server.listen(listen.path, () => console.log('listening'));
} else {
    server.listen(listen.port, listen.host, () => console.log('listening'));
}
const stop = () => {
    if (listen.path) fs.rmSync(listen.path, { force: true });
    process.exit(0);
};
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, stop);
