// Hostile clients of the helper socket, run as an unprivileged user by helper_abuse_lab:
//   node hostile_clients.mjs hold SOCKET IDLE SLOW HUGE
// opens IDLE connections that send nothing, SLOW ones that send a byte a second and never a
// line feed, and HUGE ones that try to send a 16 MiB line; prints "ready" once all are
// connected, then, on standard input's end, a JSON summary of how many the helper closed.
//   node hostile_clients.mjs leave SOCKET COUNT LINE
// sends LINE (and a line feed) on COUNT connections, each closed right after its write.
import net from 'node:net';

const [mode, sock] = process.argv.slice(2, 4);
if (mode === 'leave') {
    const [count, text] = [Number(process.argv[4]), process.argv[5] + '\n'];
    const one = () =>
        new Promise((resolve) => {
            const c = net.createConnection(sock, () => c.end(text, () => c.destroy()));
            c.on('close', resolve);
            c.on('error', resolve);
        });
    await Promise.all(Array.from({ length: count }, one));
    process.exit(0);
}
const [idle, slow, huge] = process.argv.slice(4, 7).map(Number);
const stats = { connected: 0, closedByHelper: 0, errors: 0 };
const sockets = [];
const line = Buffer.alloc(16 << 20, 'a');
line.write('{"cmd":"hello","x":"');
line[line.length - 1] = 10;

function open(kind) {
    return new Promise((resolve) => {
        const c = net.createConnection(sock);
        sockets.push(c);
        let timer;
        c.on('connect', () => {
            stats.connected++;
            if (kind === 'slow') timer = setInterval(() => c.write('{'), 1000);
            if (kind === 'huge') c.write(line);
            resolve();
        });
        c.on('error', () => {
            stats.errors++;
            resolve();
        });
        c.on('close', () => {
            clearInterval(timer);
            if (!c.destroyedByUs) stats.closedByHelper++;
        });
        c.on('data', () => {});
    });
}

// The huge lines first, so that they are the ones the helper admits and cuts off.
const kinds = [...Array(huge).fill('huge'), ...Array(slow).fill('slow'), ...Array(idle).fill('idle')];
await Promise.all(kinds.map(open));
process.stdout.write('ready\n');
process.stdin.resume();
process.stdin.on('end', () => {
    for (const c of sockets) {
        c.destroyedByUs = true;
        c.destroy();
    }
    process.stdout.write(JSON.stringify(stats) + '\n');
    process.exit(0);
});
