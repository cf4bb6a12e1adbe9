// A tiny DNS responder for the lab: answers every A query with 192.0.2.1 and every other
// query with an empty answer, echoing the query's identifier. It writes one line per query
// with the name asked and the sender's address, so that a test can tell whether a query came
// through the tunnel. Usage: node dns_responder.mjs <address> <port>
import dgram from 'node:dgram';

const [address, port] = [process.argv[2] ?? '10.66.0.1', Number(process.argv[3] ?? 53)];
const sock = dgram.createSocket('udp4');

// The question's name as dotted text, or null when the labels run past the datagram.
function questionName(query) {
    const labels = [];
    let off = 12;
    while (off < query.length && query[off] !== 0) {
        const end = off + 1 + query[off];
        if (end > query.length) return null;
        labels.push(query.toString('latin1', off + 1, end));
        off = end;
    }
    return labels.join('.');
}

function answer(query) {
    if (query.length < 12) return null;
    let off = 12;
    while (off < query.length && query[off] !== 0) off += query[off] + 1;
    const qEnd = off + 5; // zero label, type, class
    if (qEnd > query.length) return null;
    const qtype = query.readUInt16BE(off + 1);
    const header = Buffer.from(query.subarray(0, 12));
    header[2] = 0x84 | (query[2] & 0x01); // response, authoritative, keep RD
    header[3] = 0x00;
    header.writeUInt16BE(1, 4);
    header.writeUInt16BE(qtype === 1 ? 1 : 0, 6);
    header.writeUInt16BE(0, 8);
    header.writeUInt16BE(0, 10);
    const parts = [header, query.subarray(12, qEnd)];
    if (qtype === 1) {
        const rr = Buffer.alloc(16);
        rr.writeUInt16BE(0xc00c, 0); // the name of the question
        rr.writeUInt16BE(1, 2);
        rr.writeUInt16BE(1, 4);
        rr.writeUInt32BE(60, 6);
        rr.writeUInt16BE(4, 10);
        Buffer.from([192, 0, 2, 1]).copy(rr, 12);
        parts.push(rr);
    }
    return Buffer.concat(parts);
}

sock.on('message', (msg, rinfo) => {
    const reply = answer(msg);
    if (!reply) return;
    console.log(`query ${questionName(msg)} from ${rinfo.address}`);
    sock.send(reply, rinfo.port, rinfo.address);
});
sock.bind(port, address, () => console.log(`listening on ${address}:${port}`));
