// NIP-09 deletion of addressable events for the test relay's store: a kind-5
// event's ["a", "<kind>:<pubkey>:<d>"] tags name the coordinates it deletes.
// Only an addressable kind (30000-39999) and the deletion's own author count;
// the store then drops every stored version of that coordinate whose
// created_at is not after the deletion's.
export const DELETION_KIND = 5;

// The deleted coordinates of `event` as the store's replacement keys
// ("<pubkey>:<kind>:<d>"); [] for any other event.
export function deletedAddresses(event) {
  if (event.kind !== DELETION_KIND) return [];
  const addresses = [];
  for (const tag of event.tags) {
    if (tag[0] !== 'a' || typeof tag[1] !== 'string') continue;
    const [kindText, pubkey, ...rest] = tag[1].split(':');
    const kind = Number(kindText);
    if (!/^\d+$/.test(kindText) || kind < 30000 || kind >= 40000) continue;
    if (pubkey !== event.pubkey || rest.length === 0) continue;
    addresses.push(`${pubkey}:${kind}:${rest.join(':')}`);
  }
  return addresses;
}
