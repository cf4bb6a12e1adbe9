// A TLS front for the account-service simulator, which speaks plain HTTP only: it terminates
// HTTPS on one address with the given certificate and passes the bytes on to the simulator.
//
//   node https-front.mjs LISTEN_ADDRESS LISTEN_PORT CERT KEY TARGET_ADDRESS TARGET_PORT
//
// Prints "listening" once it accepts connections; ends on SIGTERM or SIGINT.
import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';

const [address, port, certFile, keyFile, targetAddress, targetPort] = process.argv.slice(2);
if (!targetPort) {
    console.error('usage: https-front.mjs LISTEN_ADDRESS LISTEN_PORT CERT KEY TARGET_ADDRESS TARGET_PORT');
    process.exit(2);
}

const server = tls.createServer(
    { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile), minVersion: 'TLSv1.2' },
    (clear) => {
        const plain = net.connect(Number(targetPort), targetAddress);
        const close = () => {
            clear.destroy();
            plain.destroy();
        };
        for (const s of [clear, plain]) {
            s.on('error', close);
            s.on('close', close);
        }
        clear.pipe(plain);
        plain.pipe(clear);
    },
);
// A client that refuses our certificate ends its handshake: that is the expected outcome of
// the tests that prove verification, not a fault of the front.
server.on('tlsClientError', () => {});
server.listen(Number(port), address, () => console.log('listening'));
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
