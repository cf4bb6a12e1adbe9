// Sends one request line to the helper's socket and prints its reply line.
//
//   node helper-call.mjs SOCKET '{"cmd":"stats"}'
import net from 'node:net';

const [sock, request] = process.argv.slice(2);
if (!request) {
    console.error('usage: helper-call.mjs SOCKET JSON');
    process.exit(2);
}
const c = net.createConnection(sock);
let reply = '';
const timer = setTimeout(() => {
    console.error('helper-call: no reply');
    process.exit(1);
}, 65000);
c.on('connect', () => c.write(request.trim() + '\n'));
c.on('data', (d) => (reply += d));
c.on('error', (e) => {
    console.error(`helper-call: ${e.message}`);
    process.exit(1);
});
c.on('close', () => {
    clearTimeout(timer);
    const line = reply.split('\n')[0];
    if (!line) process.exit(1);
    console.log(line);
});
