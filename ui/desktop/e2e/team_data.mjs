// The team server's two people.

export const ada = { id: "a1", email: "ada@team.example", handle: "ada", name: "Ada Lovelace", admin: true, password: "correct horse" };
export const bo = { id: "b2", email: "bo@team.example", handle: "bo", name: "Bo Berg", admin: false, password: "battery staple" };
