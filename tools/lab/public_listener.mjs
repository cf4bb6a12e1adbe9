// The lab's stand-in for a public address: accepts TCP connections on one address and port,
// writes one line per connection with the peer's address (so that a test can tell whether it
// came through the tunnel, from the client's tunnel address, or over the veth), and closes it.
//
//   node public_listener.mjs ADDRESS PORT
//
// Prints "listening" once it accepts connections; ends on SIGTERM or SIGINT.
import net from 'node:net';

const [address, port] = process.argv.slice(2);
if (!port) {
    console.error('usage: public_listener.mjs ADDRESS PORT');
    process.exit(2);
}

const server = net.createServer((c) => {
    console.log(`connection from ${c.remoteAddress}`);
    c.on('error', () => {});
    c.end();
});
server.listen(Number(port), address, () => console.log('listening'));
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
