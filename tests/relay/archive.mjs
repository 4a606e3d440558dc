// Archived identities for the test relay: the NIP-11 "self" key and the
// kind-13535 snapshot (a NIP-70 protected event listing archived keys as p
// tags) signed by that key.
//
//   const relay = await startRelay({ plugins: [archive({ secretHex, archived: [pk1, pk2] })] });
//
// `archived: null` sets only the "self" key (the relay has no snapshot yet);
// `snapshot` stores a hand-made event instead (for faulty snapshots).
import { finalizeEvent, getPublicKey } from 'nostr-tools';

export const ARCHIVED_IDENTITIES_KIND = 13535;

const bytes = (hex) => Uint8Array.from(Buffer.from(hex, 'hex'));

export function relayPubkey(secretHex) {
  return getPublicKey(bytes(secretHex));
}

// A signed snapshot: [["-"], ["p", key]...] followed by `extraTags`.
export function archivedSnapshot(secretHex, archived, { createdAt, extraTags = [] } = {}) {
  const event = finalizeEvent({
    kind: ARCHIVED_IDENTITIES_KIND,
    created_at: createdAt ?? Math.floor(Date.now() / 1000),
    tags: [['-'], ...archived.map((key) => ['p', key]), ...extraTags],
    content: '',
  }, bytes(secretHex));
  return JSON.parse(JSON.stringify(event));
}

export default function archive({ secretHex, archived = [], snapshot } = {}) {
  return (app) => {
    app.info.self = relayPubkey(secretHex);
    if (snapshot) app.store.seed(snapshot);
    else if (archived !== null) app.store.seed(archivedSnapshot(secretHex, archived));
  };
}
